#pragma once

#include <QString>

#include <ctime>
#include <functional>

namespace velmora {

// A local file read at offsets, for a reader that walks a large database
// in blocks through one buffer of its own instead of holding the whole file
// (see the iTunesDB reader). Opens regular files only. A file that shrinks
// while it is read is a failed read, never a signal: nothing is mapped.
class TBlockFile {
public:
    TBlockFile() = default;
    ~TBlockFile();
    TBlockFile(const TBlockFile &) = delete;
    TBlockFile &operator=(const TBlockFile &) = delete;

    // False with errno set when the file cannot be opened or is no
    // regular file.
    bool Open(const QString &path);
    void Close();
    bool IsOpen() const { return FFd >= 0; }
    const QString &Path() const { return FPath; }
    // The size the file had when it was opened.
    qint64 Size() const { return FSize; }

    // Reads count bytes at offset into out, all of them. False with errno
    // set (EIO when the file ended before them: it shrank while read).
    bool ReadAt(qint64 offset, char *out, qint64 count) const;
    // True when the file's size or modification time are no longer those it
    // had when opened (another program rewrote it meanwhile), or it cannot
    // be asked any more.
    bool ChangedSinceOpen() const;

    // Tests only: called before each read of any block file with the file
    // and the offset, so a test can cut, remove or rewrite the file while a
    // reader walks it. Install before a read starts, remove (empty) after.
    static void SetBeforeRead(std::function<void(const TBlockFile &file, qint64 offset)> hook);

private:
    int FFd = -1;
    QString FPath;
    qint64 FSize = 0;
    struct timespec FModified {};
};

} // namespace velmora
