#pragma once

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace velmora {

// The fields of a record header in a device database: little-endian
// numbers at byte offsets and the four-letter tag the record starts with.
struct TRecordFields {
    const char *Data = nullptr;

    quint32 U32(int at) const { return qFromLittleEndian<quint32>(Data + at); }
    quint16 U16(int at) const { return qFromLittleEndian<quint16>(Data + at); }
    quint8 U8(int at) const { return quint8(Data[at]); }
    // Tags are four lower-case letters, compared without regard to case.
    bool HasTag(const char *tag) const
    {
        for (int i = 0; i < 4; ++i)
            if ((Data[i] | 0x20) != tag[i])
                return false;
        return true;
    }
};

// A fixed-size header of a tagged record in a device database held in
// memory (iTunesDB, Photo Database). Bytes past the end of the stream read
// as zeros, so no read ever leaves the buffer; a header that lies wholly
// inside the stream is read in place.
template <int N>
struct TRecordHeader : TRecordFields {
    std::array<char, N> Tail{};

    TRecordHeader(const QByteArray &stream, qint64 offset)
    {
        if (offset >= 0 && offset <= stream.size() - N) {
            Data = stream.constData() + offset;
            return;
        }
        Data = Tail.data();
        if (offset < 0 || offset >= stream.size())
            return;
        std::memcpy(Tail.data(), stream.constData() + offset, size_t(stream.size() - offset));
    }
    TRecordHeader(const TRecordHeader &) = delete;
};

inline bool InsideStream(const QByteArray &stream, qint64 offset)
{
    return offset >= 0 && offset < stream.size();
}

// The bytes a record may use: from its offset to its offset + total length,
// never past the end of the record that holds it nor past the stream.
// Children are read only inside their parent's span, so records of one level
// never share bytes and whatever a reader decodes stays within the size of
// the file, however the lengths in it were crafted.
struct TRecordSpan {
    qint64 Begin = 0;
    qint64 End = 0;

    static TRecordSpan Whole(const QByteArray &stream) { return {0, stream.size()}; }
    bool Holds(qint64 offset) const { return offset >= Begin && offset < End; }
    qint64 Size() const { return End - Begin; }
    // The span of a child record at offset with the given total length;
    // empty when the offset lies outside this span.
    TRecordSpan Child(qint64 offset, qint64 totalLength) const
    {
        if (!Holds(offset))
            return {offset, offset};
        return {offset, std::min(End, offset + std::max<qint64>(0, totalLength))};
    }
};

// Every tagged record begins with its tag, its header length and (where it
// has children) its total length.
constexpr qint64 kMinRecordHeader = 12;

// A record of a list (track, playlist, picture, album): room for its tag and
// both lengths, and a total length that covers its header. Anything else is
// damage, and the list ends before it.
inline bool SoundRecord(qint64 headerLength, qint64 totalLength)
{
    return headerLength >= kMinRecordHeader && totalLength >= headerLength;
}

} // namespace velmora
