#pragma once

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <functional>
#include <limits>
#include <sys/stat.h>

namespace velmora {

// Copies source to target without ever replacing an existing file.
// The bytes go to a hidden partial file beside the target, created
// exclusively, and the partial file takes the target's name only when every
// byte is written; a failed copy removes it, so no truncated file is left
// that a later run could take for a finished one. The bytes are flushed to
// the disk (fdatasync) before the rename, so a power cut cannot leave a
// short file under the final name either. The kernel copies between the
// files where it can. Returns 0 or the errno of the step that failed
// (EEXIST when target exists).
int CopyFileNoReplace(const QString &source, const QString &target);

// Writes bytes as a new file target the same way: through a hidden partial
// file that takes target's name only when complete, never replacing a file.
// Returns 0 or the errno of the step that failed (EEXIST when target exists).
int WriteFileNoReplace(const QString &target, const QByteArray &bytes);

// Whether the file at path holds exactly these bytes: a write that met
// EEXIST finds there what it meant to write (an earlier run's file).
bool SameFileBytes(const QString &path, const QByteArray &bytes);

// The same for bytes that arrive in pieces (a copy from an iOS device): fill
// gets the partial file's descriptor and writes every byte, best through
// WritePartial, returning 0 or an errno (or a code of its own, which is
// returned as is). source names where the bytes come from, for the fault
// seam.
int WriteFileNoReplace(const QString &target, const std::function<int(int fd)> &fill, const QString &source = {});

// Writes size bytes to the partial file of the fill running on this
// thread; 0 or the errno. Each call is one read of the source and one
// write to the fault seam.
int WritePartial(int fd, const char *data, qint64 size);

// What a copy or read of a device file returns for a source that is no
// regular file: a named pipe, a socket, a device node (a final symbolic
// link gives ELOOP, a folder EISDIR).
constexpr int kNotRegularFile = EINVAL;

// Opens a source file for reading the safe way: without waiting, without
// following a final symbolic link, and only when it is a regular file of
// at most maxBytes. The descriptor, with st the file's status, or -1 with
// errno set (kNotRegularFile, ELOOP, EISDIR, EFBIG or the error of the
// open).
int OpenRegularSource(const QByteArray &path, struct stat &st,
                      qint64 maxBytes = std::numeric_limits<qint64>::max());

// True for the hidden partial files CopyFileNoReplace writes.
bool IsPartialCopyName(const QString &fileName);

} // namespace velmora
