#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace velmora {

// Copies source to target without ever replacing an existing file.
// The bytes go to a hidden partial file beside the target, created
// exclusively, and the partial file takes the target's name only when every
// byte is written; a failed copy removes it, so no truncated file is left
// that a later run could take for a finished one. The kernel copies between
// the files where it can. Returns 0 or the errno of the step that failed
// (EEXIST when target exists).
int CopyFileNoReplace(const QString &source, const QString &target);

// Writes bytes as a new file target the same way: through a hidden partial
// file that takes target's name only when complete, never replacing a file.
// Returns 0 or the errno of the step that failed (EEXIST when target exists).
int WriteFileNoReplace(const QString &target, const QByteArray &bytes);

// Writes a file that does not exist yet through the same hidden partial
// file: fill gets the partial file's descriptor and writes every byte,
// returning 0 or an errno (or a code of its own, which is returned as is).
// The partial file takes the target's name only after fill succeeded.
int WriteFileNoReplace(const QString &target, const std::function<int(int fd)> &fill);

// True for the hidden partial files CopyFileNoReplace writes.
bool IsPartialCopyName(const QString &fileName);

} // namespace velmora
