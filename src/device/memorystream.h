#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

// The bytes of a whole device file held in memory, read-only. A large file
// on a mounted iPod is mapped rather than copied (a music database runs to a
// hundred megabytes, and copying it costs more than reading it); everything
// else lives in a buffer of its own. The bytes stay valid as long as this
// object, and are released with it.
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
    // Loads a local file: mapped when large, read otherwise. False with
    // errno set when it cannot be opened or read.
    bool LoadFile(const QString &path);

private:
    void Unmap();

    QByteArray FBytes;
    void *FMapping = nullptr;
    size_t FMappingSize = 0;
};

} // namespace velmora
