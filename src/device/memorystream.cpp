#include "memorystream.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
// Below this a plain read is as fast as a mapping.
constexpr qint64 kMapThreshold = qint64(4) << 20;
} // namespace

TMemoryStream::~TMemoryStream()
{
    Unmap();
}

void TMemoryStream::Unmap()
{
    FBytes.clear();
    if (FMapping)
        ::munmap(FMapping, FMappingSize);
    FMapping = nullptr;
    FMappingSize = 0;
}

void TMemoryStream::Clear()
{
    Unmap();
}

void TMemoryStream::SetBuffer(QByteArray bytes)
{
    Unmap();
    FBytes = std::move(bytes);
}

bool TMemoryStream::LoadFile(const QString &path)
{
    Unmap();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return false;
    }
    bool ok = true;
    if (st.st_size >= kMapThreshold) {
        // MAP_POPULATE reads the whole file in at once, as a read would.
        void *mapping = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapping != MAP_FAILED) {
            FMapping = mapping;
            FMappingSize = size_t(st.st_size);
            FBytes = QByteArray::fromRawData(static_cast<const char *>(mapping), qsizetype(st.st_size));
            ::close(fd);
            return true;
        }
    }
    QByteArray buffer(qsizetype(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size_t(st.st_size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            if (n == 0)
                errno = EIO; // the file shrank while it was read
            break;
        }
        done += n;
    }
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = error;
        return false;
    }
    FBytes = std::move(buffer);
    return true;
}

} // namespace velmora
