#include "filecopy.h"

#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

namespace {

const QString kPartialPrefix = QStringLiteral(".velmora-");
const QString kPartialSuffix = QStringLiteral(".part");
// One kernel request moves at most this much, so a huge file still goes in
// a handful of calls while an error shows up promptly.
constexpr size_t kKernelChunk = size_t(1) << 30;
constexpr size_t kBufferChunk = size_t(4) << 20;

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return FFd; }
    void Reset(int fd)
    {
        Close();
        FFd = fd;
    }
    int Close()
    {
        int result = 0;
        if (FFd >= 0 && ::close(FFd) != 0)
            result = errno;
        FFd = -1;
        return result;
    }

private:
    int FFd;
};

// Moves the remaining bytes in the kernel: copy_file_range first, then
// sendfile; returns false with errno EXDEV-like codes only when neither
// applies before the first byte, so the caller may fall back to read/write.
int CopyInKernel(int in, int out, bool &unsupported)
{
    unsupported = false;
    bool anyCopied = false;
    bool useSendfile = false;
    for (;;) {
        ssize_t n;
        if (!useSendfile)
            n = ::copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
        else
            n = ::sendfile(out, in, nullptr, kKernelChunk);
        if (n > 0) {
            anyCopied = true;
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        const int error = errno;
        const bool notHere = error == EXDEV || error == EINVAL || error == ENOSYS
            || error == EOPNOTSUPP || error == EBADF;
        if (notHere && !anyCopied) {
            if (!useSendfile) {
                useSendfile = true;
                continue;
            }
            unsupported = true;
        }
        return error;
    }
}

int CopyWithBuffer(int in, int out)
{
    std::unique_ptr<char[]> buffer(new char[kBufferChunk]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBufferChunk);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer.get() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

// Gives the finished partial file its name unless that name is taken.
int RenameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // Filesystems without the flag: a hard link fails when the name exists.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // No hard links either (FAT): check, then rename.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

} // namespace

bool IsPartialCopyName(const QString &fileName)
{
    return fileName.startsWith(kPartialPrefix) && fileName.endsWith(kPartialSuffix);
}

namespace {

// Creates the hidden partial file beside target exclusively, lets fill write
// into it, and gives it target's name only when every byte is there. Any
// failure removes the partial file. Returns 0 or the errno of the failed step.
int WriteThroughPartial(const QByteArray &targetPath, const QString &target, const std::function<int(int fd)> &fill)
{
    struct stat targetStat;
    if (::lstat(targetPath.constData(), &targetStat) == 0)
        return EEXIST;

    const QString folder = QFileInfo(target).absolutePath();
    QByteArray partialPath;
    TFd out;
    for (int attempt = 0; attempt < 100 && out.Get() < 0; ++attempt) {
        const QString name = kPartialPrefix
            + QString::number(QRandomGenerator::global()->generate64(), 36) + kPartialSuffix;
        partialPath = QFile::encodeName(folder + u'/' + name);
        const int fd = ::open(partialPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            out.Reset(fd);
        else if (errno != EEXIST)
            return errno;
    }
    if (out.Get() < 0)
        return EEXIST;

    if (const int error = fill(out.Get()); error != 0) {
        out.Close();
        ::unlink(partialPath.constData());
        return error;
    }
    if (const int closeError = out.Close(); closeError != 0) {
        ::unlink(partialPath.constData());
        return closeError;
    }
    if (const int renameError = RenameNoReplace(partialPath, targetPath); renameError != 0) {
        ::unlink(partialPath.constData());
        return renameError;
    }
    return 0;
}

int WriteAll(int fd, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size_t(std::min<qint64>(size - done, qint64(kBufferChunk))));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += w;
    }
    return 0;
}

} // namespace

int CopyFileNoReplace(const QString &source, const QString &target)
{
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);

    TFd in(::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return errno;
    struct stat sourceStat;
    if (::fstat(in.Get(), &sourceStat) != 0)
        return errno;
    if (S_ISDIR(sourceStat.st_mode))
        return EISDIR;

    return WriteThroughPartial(targetPath, target, [&](int out) {
        bool unsupported = false;
        int error = CopyInKernel(in.Get(), out, unsupported);
        if (unsupported)
            error = CopyWithBuffer(in.Get(), out);
        if (error != 0)
            return error;
        // Keep the source's modification time: players and file managers sort by it.
        const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
        ::futimens(out, times);
        return 0;
    });
}

int WriteFileNoReplace(const QString &target, const QByteArray &bytes)
{
    return WriteThroughPartial(QFile::encodeName(target), target,
                               [&](int out) { return WriteAll(out, bytes.constData(), bytes.size()); });
}

int WriteFileNoReplace(const QString &target, const std::function<int(int fd)> &fill)
{
    return WriteThroughPartial(QFile::encodeName(target), target, fill);
}

} // namespace velmora
