#pragma once

#include <QString>

namespace velmora {

// The steps of a copy (or a write of bytes from memory) into the computer's
// folders, as the fault seam sees them.
enum class TCopyStep {
    Open,   // a copy starts: the source is about to be opened
    Read,   // the next chunk of the source is about to be read at Offset
    Write,  // the next chunk is about to be written at Offset of the target
    Finish, // every byte is written; the file is about to be flushed, closed and named
    Flush,  // the written bytes are about to be flushed to the disk (before the name)
};

struct TCopyEvent {
    TCopyStep Step = TCopyStep::Open;
    QString Source; // empty for a write of bytes from memory
    QString Target; // the name the finished file will take
    qint64 Offset = 0;
};

// Lets a test strike the copy layer where disks and devices really fail: a
// write refused with ENOSPC or EIO, a read of the source failing with EIO, a
// source that shrinks or vanishes while it is read. A strike returns an
// errno, and the step fails as if the kernel had refused it; or it acts on
// the files itself (truncates or removes the source) and returns 0.
//
// Production never installs one. The copy then reads one pointer per file
// and runs exactly as it would without the seam; with faults installed it
// moves ChunkBytes at a time through the same calls and strikes before each.
class TCopyFaults {
public:
    virtual ~TCopyFaults() = default;
    // Bytes one read or write moves while faults are installed; small, so a
    // fault can land in the middle of a file.
    virtual qint64 ChunkBytes() const { return 64 * 1024; }
    // 0 lets the step run; anything else fails it with that errno.
    virtual int Strike(const TCopyEvent &event) = 0;
};

// Installs faults for every later copy and write of the process; null
// removes them. Tests only; install before a transfer starts and remove
// after it has ended.
void SetCopyFaults(TCopyFaults *faults);

} // namespace velmora
