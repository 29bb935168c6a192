// The expansion estimate of a binary property list ("bplist00"): a header,
// the objects, a table of their offsets and a 32-byte trailer that gives the
// width of an offset, the width of an object reference, the number of
// objects, the top object and where the offset table begins. Each object
// starts with a marker byte: its kind in the high four bits and a count in
// the low four (15: the count follows as an integer object).
#include "plistbounds.h"

#include <vector>

namespace velmora {

namespace {

// What one node of an expanded tree costs beyond its payload: the node and
// its place in its parent, and the markup of its XML form.
constexpr quint64 kNodeCost = 32;
// The expanded tree may take this many times the file's size, and this much
// whatever the size (real lists share their key strings among many entries).
constexpr quint64 kExpansionFactor = 64;
constexpr quint64 kExpansionAllowance = quint64(8) << 20;
// Nesting deeper than this is no list of books or ringtones.
constexpr int kMaxDepth = 256;

constexpr int kTrailerBytes = 32;

class TPlistScan {
public:
    explicit TPlistScan(const QByteArray &bytes) : FBytes(bytes) {}

    // False when the list is well formed and would expand past the limit.
    bool WithinBounds()
    {
        const qint64 size = FBytes.size();
        if (size < 8 + kTrailerBytes || !FBytes.startsWith("bplist"))
            return true;
        const qint64 trailer = size - kTrailerBytes;
        FOffsetWidth = Byte(trailer + 6);
        FRefWidth = Byte(trailer + 7);
        const quint64 objects = BigEndian(trailer + 8, 8);
        const quint64 top = BigEndian(trailer + 16, 8);
        FTable = qint64(std::min<quint64>(BigEndian(trailer + 24, 8), quint64(size)));
        if (FOffsetWidth < 1 || FOffsetWidth > 8 || FRefWidth < 1 || FRefWidth > 8 || objects == 0 ||
            objects > quint64(size) || top >= objects || FTable + qint64(objects) * FOffsetWidth > trailer)
            return true;
        FLimit = kExpansionFactor * quint64(size) + kExpansionAllowance;
        FWeight.assign(size_t(objects), 0);
        FState.assign(size_t(objects), 0);
        return Weigh(top, 0) <= FLimit;
    }

private:
    static constexpr quint64 kRefused = ~quint64(0);

    int Byte(qint64 at) const { return at >= 0 && at < FBytes.size() ? quint8(FBytes[at]) : 0; }

    quint64 BigEndian(qint64 at, int width) const
    {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | quint64(Byte(at + i));
        return value;
    }

    // The count of an object whose marker is at `at`; `body` is set to where
    // its payload (or its references) begin.
    quint64 Count(qint64 at, qint64 &body) const
    {
        const int low = Byte(at) & 0x0F;
        body = at + 1;
        if (low != 0x0F)
            return quint64(low);
        const int marker = Byte(at + 1);
        const int width = 1 << (marker & 0x03);
        body = at + 2 + width;
        return (marker & 0xF0) == 0x10 ? BigEndian(at + 2, width) : 0;
    }

    static quint64 Add(quint64 a, quint64 b) { return a > kRefused - b ? kRefused : a + b; }

    // The weight of an object and all it refers to, each reference counted
    // as a copy; kRefused past the limit, in a loop or too deep.
    quint64 Weigh(quint64 index, int depth)
    {
        if (index >= FWeight.size())
            return kNodeCost; // a dangling reference: the parser refuses it
        if (FState[index] == 2)
            return FWeight[index];
        if (FState[index] == 1 || depth > kMaxDepth)
            return kRefused;
        FState[index] = 1;
        const qint64 at = qint64(BigEndian(FTable + qint64(index) * FOffsetWidth, FOffsetWidth));
        qint64 body = 0;
        const int kind = Byte(at) >> 4;
        quint64 weight = kNodeCost;
        switch (kind) {
        case 0x4: // data
        case 0x5: // ASCII string
            weight = Add(weight, std::min<quint64>(Count(at, body), quint64(FBytes.size())));
            break;
        case 0x6: // UTF-16 string
            weight = Add(weight, 2 * std::min<quint64>(Count(at, body), quint64(FBytes.size())));
            break;
        case 0xA: // array
        case 0xC: // set
        case 0xD: { // dictionary: keys, then values
            const quint64 count = Count(at, body);
            const quint64 refs = kind == 0xD ? 2 * std::min<quint64>(count, quint64(FBytes.size())) : count;
            // References that lie past the end do not exist.
            const quint64 stored = std::min<quint64>(refs, quint64(std::max<qint64>(0, FBytes.size() - body)) /
                                                               quint64(FRefWidth));
            for (quint64 r = 0; r < stored && weight <= FLimit; ++r)
                weight = Add(weight, Weigh(BigEndian(body + qint64(r) * FRefWidth, FRefWidth), depth + 1));
            break;
        }
        default: // numbers, dates, booleans, uids: fixed and small
            break;
        }
        FState[index] = 2;
        FWeight[index] = weight;
        return weight;
    }

    const QByteArray &FBytes;
    int FOffsetWidth = 0;
    int FRefWidth = 0;
    qint64 FTable = 0;
    quint64 FLimit = 0;
    std::vector<quint64> FWeight;
    std::vector<quint8> FState;
};

} // namespace

bool BinaryPlistExpandsWithinBounds(const QByteArray &bytes)
{
    return TPlistScan(bytes).WithinBounds();
}

} // namespace velmora
