#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// The largest device file read whole into memory, on every path (a mounted
// volume, the file service of an iOS device). No real music or photo
// database comes near it; a larger one is damage or a crafted file, and
// must not take the computer's memory or end the program.
constexpr qint64 kMaxWholeFileBytes = qint64(1) << 31;

// The bytes of a whole device file held in memory, read-only, in a buffer
// of its own (never a mapping of the file: see LoadFile). The bytes stay
// valid as long as this object, and are released with it.
class TMemoryStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream();
    TMemoryStream(const TMemoryStream &) = delete;
    TMemoryStream &operator=(const TMemoryStream &) = delete;

    const QByteArray &Bytes() const { return FBytes; }
    qsizetype Size() const { return FBytes.size(); }
    bool IsEmpty() const { return FBytes.isEmpty(); }

    void Clear();
    // Takes bytes as the stream's own buffer.
    void SetBuffer(QByteArray bytes);
    // Reads a local file whole. False with errno set when it cannot be
    // opened or read, is larger than kMaxWholeFileBytes (EFBIG), or shrinks
    // while it is read.
    bool LoadFile(const QString &path);

private:
    QByteArray FBytes;
};

} // namespace velmora
