#include "filecopy.h"

#include "copyfaults.h"

#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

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

std::atomic<TCopyFaults *> gFaults{nullptr};

// What one copy reports to installed faults; inert without them.
struct TCopyWatch {
    TCopyFaults *Faults = nullptr;
    TCopyEvent Event;

    // Largest count one call may move.
    size_t Chunk(size_t normal) const { return Faults ? size_t(std::max<qint64>(1, Faults->ChunkBytes())) : normal; }
    int Strike(TCopyStep step, qint64 offset)
    {
        if (!Faults)
            return 0;
        Event.Step = step;
        Event.Offset = offset;
        return Faults->Strike(Event);
    }
    // Both halves of a chunk the kernel moves from file to file.
    int StrikeChunk(qint64 offset)
    {
        if (const int error = Strike(TCopyStep::Read, offset); error != 0)
            return error;
        return Strike(TCopyStep::Write, offset);
    }
};

// Moves the remaining bytes in the kernel: copy_file_range first, then
// sendfile. Sets unsupported when neither applies before the first byte,
// so the caller may fall back to read/write. copied counts the bytes moved.
int CopyInKernel(int in, int out, bool &unsupported, qint64 &copied, TCopyWatch &watch)
{
    unsupported = false;
    bool useSendfile = false;
    const size_t chunk = watch.Chunk(kKernelChunk);
    for (;;) {
        if (const int error = watch.StrikeChunk(copied); error != 0)
            return error;
        ssize_t n;
        if (!useSendfile)
            n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        else
            n = ::sendfile(out, in, nullptr, chunk);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        const int error = errno;
        const bool notHere = error == EXDEV || error == EINVAL || error == ENOSYS
            || error == EOPNOTSUPP || error == EBADF;
        if (notHere && copied == 0) {
            if (!useSendfile) {
                useSendfile = true;
                continue;
            }
            unsupported = true;
        }
        return error;
    }
}

int WriteAll(int out, const char *data, size_t size, qint64 offset, TCopyWatch &watch)
{
    size_t done = 0;
    while (done < size) {
        if (const int error = watch.Strike(TCopyStep::Write, offset + qint64(done)); error != 0)
            return error;
        const ssize_t w = ::write(out, data + done, std::min(size - done, watch.Chunk(size - done)));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += size_t(w);
    }
    return 0;
}

int CopyWithBuffer(int in, int out, qint64 &copied, TCopyWatch &watch)
{
    const size_t chunk = watch.Chunk(kBufferChunk);
    std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        if (const int error = watch.Strike(TCopyStep::Read, copied); error != 0)
            return error;
        const ssize_t n = ::read(in, buffer.get(), chunk);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = WriteAll(out, buffer.get(), size_t(n), copied, watch); error != 0)
            return error;
        copied += n;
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

// A hidden partial file beside target, created exclusively, that takes the
// target's name only when Commit succeeds; otherwise it is removed.
class TPartialFile {
public:
    explicit TPartialFile(const QString &target) : FTarget(QFile::encodeName(target))
    {
        const QString folder = QFileInfo(target).absolutePath();
        for (int attempt = 0; attempt < 100 && FOut.Get() < 0; ++attempt) {
            const QString name = kPartialPrefix
                + QString::number(QRandomGenerator::global()->generate64(), 36) + kPartialSuffix;
            FPath = QFile::encodeName(folder + u'/' + name);
            const int fd = ::open(FPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                FOut.Reset(fd);
            else if (errno != EEXIST) {
                FError = errno;
                return;
            }
        }
        if (FOut.Get() < 0)
            FError = EEXIST;
    }
    ~TPartialFile()
    {
        if (!FCommitted && FOut.Get() >= 0) {
            FOut.Close();
            ::unlink(FPath.constData());
        }
    }
    TPartialFile(const TPartialFile &) = delete;
    TPartialFile &operator=(const TPartialFile &) = delete;

    int Error() const { return FError; }
    int Fd() const { return FOut.Get(); }

    // Closes the file and gives it the target's name; 0 or the errno.
    int Commit(TCopyWatch &watch, qint64 size)
    {
        if (const int error = watch.Strike(TCopyStep::Finish, size); error != 0)
            return error;
        // The bytes reach the disk before the file takes its name. Renames
        // and data are written back independently: after a power cut the
        // name could otherwise stand for a file cut short or full of zeros,
        // which a later run takes for a finished copy of the same size.
        // Now the name means the whole file, or only the hidden partial
        // file is left. Write-back errors (a full disk that allocates late,
        // a device pulled) surface here and fail the copy.
        if (const int error = Flush(watch, size); error != 0)
            return error;
        if (const int error = FOut.Close(); error != 0) {
            ::unlink(FPath.constData());
            FCommitted = true; // nothing more to remove
            return error;
        }
        FCommitted = true;
        if (const int error = RenameNoReplace(FPath, FTarget); error != 0) {
            ::unlink(FPath.constData());
            return error;
        }
        return 0;
    }

private:
    int Flush(TCopyWatch &watch, qint64 size)
    {
        if (const int error = watch.Strike(TCopyStep::Flush, size); error != 0)
            return error;
        while (::fdatasync(FOut.Get()) != 0) {
            if (errno == EINTR)
                continue;
            // A file system that keeps nothing to flush says so with EINVAL.
            return errno == EINVAL ? 0 : errno;
        }
        return 0;
    }

    QByteArray FTarget;
    QByteArray FPath;
    TFd FOut;
    int FError = 0;
    bool FCommitted = false;
};

} // namespace

int OpenRegularSource(const QByteArray &path, struct stat &st, qint64 maxBytes)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO).
        if (errno == ENXIO)
            errno = kNotRegularFile;
        return -1;
    }
    int refused = 0;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (S_ISDIR(st.st_mode))
        refused = EISDIR;
    else if (!S_ISREG(st.st_mode))
        refused = kNotRegularFile;
    else if (st.st_size > maxBytes)
        refused = EFBIG;
    // Reads of a regular file never wait anyway; the flag goes so that
    // nothing below sees EAGAIN.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        refused = errno;
    if (refused) {
        ::close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

void SetCopyFaults(TCopyFaults *faults)
{
    gFaults.store(faults);
}

bool IsPartialCopyName(const QString &fileName)
{
    return fileName.startsWith(kPartialPrefix) && fileName.endsWith(kPartialSuffix);
}

int CopyFileNoReplace(const QString &source, const QString &target)
{
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray targetPath = QFile::encodeName(target);

    TCopyWatch watch{gFaults.load(), {TCopyStep::Open, source, target, 0}};
    if (const int error = watch.Strike(TCopyStep::Open, 0); error != 0)
        return error;

    // Opened without waiting (a named pipe would wait for a writer for
    // ever) and without following a final symbolic link; then only a
    // regular file is read.
    struct stat sourceStat;
    TFd in(OpenRegularSource(sourcePath, sourceStat));
    if (in.Get() < 0)
        return errno;

    struct stat targetStat;
    if (::lstat(targetPath.constData(), &targetStat) == 0)
        return EEXIST;

    TPartialFile out(target);
    if (out.Error() != 0)
        return out.Error();

    bool unsupported = false;
    qint64 copied = 0;
    int error = CopyInKernel(in.Get(), out.Fd(), unsupported, copied, watch);
    if (unsupported)
        error = CopyWithBuffer(in.Get(), out.Fd(), copied, watch);
    if (error != 0)
        return error;
    // A source that ended before the size it had when opened was cut short
    // while it was read (a file being replaced, a device going away): what
    // was copied is not the file.
    if (copied < sourceStat.st_size)
        return EIO;

    // Keep the source's modification time: players and file managers sort by it.
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    ::futimens(out.Fd(), times);
    return out.Commit(watch, copied);
}

int WriteFileNoReplace(const QString &target, const QByteArray &bytes)
{
    return WriteFileNoReplace(target, [&bytes](int fd) { return WritePartial(fd, bytes.constData(), bytes.size()); });
}

bool SameFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}

namespace {
// The watch of the fill running on this thread, for WritePartial.
thread_local TCopyWatch *tFillWatch = nullptr;
thread_local qint64 tFillOffset = 0;
} // namespace

int WriteFileNoReplace(const QString &target, const std::function<int(int fd)> &fill, const QString &source)
{
    struct stat targetStat;
    if (::lstat(QFile::encodeName(target).constData(), &targetStat) == 0)
        return EEXIST;
    TCopyWatch watch{gFaults.load(), {TCopyStep::Open, source, target, 0}};
    if (const int error = watch.Strike(TCopyStep::Open, 0); error != 0)
        return error;
    TPartialFile out(target);
    if (out.Error() != 0)
        return out.Error();
    TCopyWatch *const outerWatch = std::exchange(tFillWatch, &watch);
    const qint64 outerOffset = std::exchange(tFillOffset, 0);
    const int error = fill(out.Fd());
    const qint64 written = std::exchange(tFillOffset, outerOffset);
    tFillWatch = outerWatch;
    if (error != 0)
        return error;
    return out.Commit(watch, written);
}

int WritePartial(int fd, const char *data, qint64 size)
{
    static TCopyWatch inert;
    TCopyWatch &watch = tFillWatch ? *tFillWatch : inert;
    const size_t chunk = watch.Chunk(size_t(std::max<qint64>(size, 1)));
    for (qint64 done = 0; done < size;) {
        const size_t piece = std::min(size_t(size - done), chunk);
        if (const int error = watch.Strike(TCopyStep::Read, tFillOffset); error != 0)
            return error;
        if (const int error = WriteAll(fd, data + done, piece, tFillOffset, watch); error != 0)
            return error;
        done += qint64(piece);
        tFillOffset += qint64(piece);
    }
    return 0;
}

} // namespace velmora
