#pragma once

#include <QByteArray>
#include <QtEndian>

#include <array>
#include <cstring>

namespace velmora {

// A fixed-size header of a tagged record in a device database held in
// memory (iTunesDB, Photo Database). Bytes past the end of the stream read
// as zeros, so no read ever leaves the buffer; a header that lies wholly
// inside the stream is read in place.
template <int N>
struct TRecordHeader {
    const char *Data;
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

inline bool InsideStream(const QByteArray &stream, qint64 offset)
{
    return offset >= 0 && offset < stream.size();
}

} // namespace velmora
