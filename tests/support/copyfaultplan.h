#pragma once

#include "copyfaults.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <ctime>

namespace velmora::test {

// The faults a test can set on the copy layer.
enum class TFault {
    None,
    WriteFull,      // a write into the target fails with ENOSPC
    WriteIoError,   // a write into the target fails with EIO
    ReadIoError,    // a read of the source fails with EIO
    SourceShrinks,  // the source is cut short while it is read
    SourceVanishes, // the source is removed while it is read
    SourceGone,     // the source is removed just before it is opened
    CloseFull,      // closing the finished file fails with ENOSPC (space taken at write-back)
};

// Strikes one chosen file of a transfer: the File-th distinct source the
// copy layer opens (1 is the first), at its Chunk-th chunk. Sticky, it
// strikes every later attempt at that source too (a retry meets it again);
// otherwise only the first. Changes it makes to a source (cut short,
// removed) are undone by Clear and by the destructor, bytes and
// modification time, so the device folder ends as it began.
//
// It also counts: the sources every copy opened, and whether a copy opened
// anything at all, so a test can tell what a run copied.
class TCopyFaultPlan : public velmora::TCopyFaults {
public:
    TCopyFaultPlan(TFault fault = TFault::None, int file = 1, int chunk = 2, bool sticky = true);
    ~TCopyFaultPlan() override;
    TCopyFaultPlan(const TCopyFaultPlan &) = delete;
    TCopyFaultPlan &operator=(const TCopyFaultPlan &) = delete;

    // Where the source's files really are, when the copy reads them through
    // a read-only mount: a source path that starts with readPrefix is
    // changed at writePrefix instead.
    void SetWritableSource(const QString &readPrefix, const QString &writePrefix);

    qint64 ChunkBytes() const override { return Chunk; }
    int Strike(const velmora::TCopyEvent &event) override;

    // Undoes what the fault did to a source.
    void Clear();

    // The errno a failed copy of the struck file reports, 0 if it succeeds.
    static int ExpectedCode(TFault fault);
    // True when the fault leaves the struck file's copy failed.
    static bool Fails(TFault fault, bool sticky);

    qint64 Chunk = 64 * 1024;
    QString StruckSource;  // the source that was struck, empty if none
    int Strikes = 0;
    QStringList Opened;    // every source a copy opened, in order

private:
    QString Writable(const QString &source) const;
    void Keep(const QString &path);

    TFault FFault;
    int FFile;
    int FChunk;
    bool FSticky;
    QStringList FDistinct;
    QHash<QString, int> FChunkSeen; // per target of the copy running
    QString FReadPrefix, FWritePrefix;
    struct TKept {
        QString Path;
        QByteArray Bytes;
        struct timespec Accessed, Modified;
    };
    QList<TKept> FKept;
};

} // namespace velmora::test
