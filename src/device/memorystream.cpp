#include "memorystream.h"

#include "filecopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::Clear()
{
    FBytes.clear();
}

void TMemoryStream::SetBuffer(QByteArray bytes)
{
    FBytes = std::move(bytes);
}

bool TMemoryStream::LoadFile(const QString &path)
{
    FBytes.clear();
    // Never waits on a named pipe, never follows a final link, reads only
    // a regular file, and none larger than kMaxWholeFileBytes.
    struct stat st;
    const int fd = OpenRegularSource(QFile::encodeName(path), st, kMaxWholeFileBytes);
    if (fd < 0)
        return false;
    // Read, never mapped: a mapped file that shrinks or vanishes while it is
    // parsed (the iPod pulled, another program rewriting the database)
    // kills the process with SIGBUS on the next touch of a lost page. A
    // buffer of our own stays whole whatever happens to the file.
    bool ok = true;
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
