/*
 * Injects copy faults for tests: the copy layer reports each step of a file copy to Strike, which
 * answers with an errno to fail that step or with 0. For the source-changing faults, Strike alters
 * the source file itself. Distinct sources are numbered by their first Open and reads are counted
 * per target, so one file and one chunk can be chosen. Keep saves a source before any change and
 * Clear puts it back, which the destructor also runs.
 */
#include "copyfaultplan.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::test {

TCopyFaultPlan::TCopyFaultPlan(TFault fault, int file, int chunk, bool sticky)
    : FFault(fault), FFile(file), FChunk(chunk), FSticky(sticky)
{
}

TCopyFaultPlan::~TCopyFaultPlan()
{
    Clear();
}

void TCopyFaultPlan::SetWritableSource(const QString &readPrefix, const QString &writePrefix)
{
    FReadPrefix = readPrefix;
    FWritePrefix = writePrefix;
}

QString TCopyFaultPlan::Writable(const QString &source) const
{
    if (!FReadPrefix.isEmpty() && source.startsWith(FReadPrefix))
        return FWritePrefix + source.mid(FReadPrefix.size());
    return source;
}

// Only the first snapshot of a path is kept, so a file struck twice is restored to its state
// before the first change.
void TCopyFaultPlan::Keep(const QString &path)
{
    for (const TKept &kept : FKept)
        if (kept.Path == path)
            return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    FKept.append({path, file.readAll(), st.st_atim, st.st_mtim});
}

void TCopyFaultPlan::Clear()
{
    for (const TKept &kept : FKept) {
        QFile file(kept.Path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(kept.Bytes);
            file.close();
            // Rewriting the file sets its times to now, so the saved access and modification times
            // are set back afterwards.
            const struct timespec times[2] = {kept.Accessed, kept.Modified};
            ::utimensat(AT_FDCWD, QFile::encodeName(kept.Path).constData(), times, 0);
        }
    }
    FKept.clear();
}

int TCopyFaultPlan::ExpectedCode(TFault fault)
{
    switch (fault) {
    case TFault::WriteFull:
    case TFault::CloseFull:
        return ENOSPC;
    case TFault::WriteIoError:
    case TFault::ReadIoError:
    case TFault::SourceShrinks:
        return EIO;
    case TFault::SourceGone:
        return ENOENT;
    case TFault::None:
    case TFault::SourceVanishes:
        return 0;
    }
    return 0;
}

bool TCopyFaultPlan::Fails(TFault fault, bool sticky)
{
    // EIO is worth one more try to the export: only a fault that meets the
    // retry too leaves the file uncopied.
    const int code = ExpectedCode(fault);
    // For example, ReadIoError gives EIO, which fails only when sticky, while WriteFull gives
    // ENOSPC and fails either way.
    return code != 0 && (code != EIO || sticky);
}

int TCopyFaultPlan::Strike(const velmora::TCopyEvent &event)
{
    if (event.Step == velmora::TCopyStep::Open) {
        Opened << event.Source;
        if (!FDistinct.contains(event.Source))
            FDistinct << event.Source;
        // Each Open restarts the chunk count for that target, so the chosen chunk is counted from
        // the start of every attempt.
        FChunkSeen[event.Target] = 0;
        // A source cut short is whole again when it is opened anew (the
        // writer that cut it has finished); the next read cuts it again.
        if (FFault == TFault::SourceShrinks)
            Clear();
        if (FFault == TFault::SourceGone && FDistinct.indexOf(event.Source) == FFile - 1 && (FSticky || Strikes == 0)) {
            const QString path = Writable(event.Source);
            Keep(path);
            QFile::remove(path);
            ++Strikes;
            StruckSource = event.Source;
        }
        return 0;
    }
    // Only the FFile-th distinct source is struck, and once a non-sticky plan has struck, every
    // later event passes.
    if (FFault == TFault::None || FDistinct.indexOf(event.Source) != FFile - 1)
        return 0;
    if (!FSticky && Strikes > 0)
        return 0;
    const bool read = event.Step == velmora::TCopyStep::Read;
    const bool write = event.Step == velmora::TCopyStep::Write;
    // Only reads advance the count, so a write is matched to the read before it: with FChunk 2,
    // the second write follows the second read.
    if (read)
        ++FChunkSeen[event.Target];
    const int chunk = FChunkSeen.value(event.Target);
    auto strike = [&](int code) {
        ++Strikes;
        StruckSource = event.Source;
        return code;
    };
    switch (FFault) {
    case TFault::WriteFull:
        return write && chunk == FChunk ? strike(ENOSPC) : 0;
    case TFault::WriteIoError:
        return write && chunk == FChunk ? strike(EIO) : 0;
    case TFault::ReadIoError:
        return read && chunk == FChunk ? strike(EIO) : 0;
    case TFault::CloseFull:
        return event.Step == velmora::TCopyStep::Finish ? strike(ENOSPC) : 0;
    case TFault::SourceShrinks:
        // These two faults return 0 and leave it to the changed file itself to make the copy fail.
        if (read && chunk == FChunk) {
            const QString path = Writable(event.Source);
            Keep(path);
            QFile::resize(path, event.Offset);
            strike(0);
        }
        return 0;
    case TFault::SourceVanishes:
        if (read && chunk == FChunk) {
            const QString path = Writable(event.Source);
            Keep(path);
            QFile::remove(path);
            strike(0);
        }
        return 0;
    case TFault::SourceGone:
    case TFault::None:
        break;
    }
    return 0;
}

} // namespace velmora::test
