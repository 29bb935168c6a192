#include "blockfile.h"

#include "filecopy.h"
#include "memorystream.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
std::function<void(const TBlockFile &, qint64)> gBeforeRead;
} // namespace

void TBlockFile::SetBeforeRead(std::function<void(const TBlockFile &file, qint64 offset)> hook)
{
    gBeforeRead = std::move(hook);
}

TBlockFile::~TBlockFile()
{
    Close();
}

bool TBlockFile::Open(const QString &path)
{
    Close();
    // Non-blocking and not through a final link, so a FIFO put where the
    // database belongs cannot hold the open; only a regular file is read,
    // and none larger than any device file read whole.
    struct stat st;
    const int fd = OpenRegularSource(QFile::encodeName(path), st, kMaxWholeFileBytes);
    if (fd < 0)
        return false;
    FFd = fd;
    FPath = path;
    FSize = st.st_size;
    FModified = st.st_mtim;
    return true;
}

void TBlockFile::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    FSize = 0;
}

bool TBlockFile::ReadAt(qint64 offset, char *out, qint64 count) const
{
    if (gBeforeRead)
        gBeforeRead(*this, offset);
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(FFd, out + done, size_t(count - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the file shrank while it was read
            return false;
        }
        done += n;
    }
    return true;
}

bool TBlockFile::ChangedSinceOpen() const
{
    struct stat st;
    if (FFd < 0 || ::fstat(FFd, &st) != 0)
        return true;
    return st.st_size != FSize || st.st_mtim.tv_sec != FModified.tv_sec || st.st_mtim.tv_nsec != FModified.tv_nsec;
}

} // namespace velmora
