#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora {

// A failure the music library reports; the restore catches it where the
// library's automation errors are caught.
class TLibraryError : public std::runtime_error {
public:
    explicit TLibraryError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromStdString(what()); }
};

// The four object ids by which the library names a track.
struct TLibraryIds {
    qint32 Source = -1;
    qint32 Playlist = 0;
    qint32 Track = 0;
    qint32 Database = 0;
};

// A track of the library as the restore needs it.
struct TLibraryTrack {
    bool IsFileTrack = true;
    QString Location;   // the file, empty when unknown
    QString Artist;
    TLibraryIds Ids;
};

// A playlist of the library.
struct TLibraryPlaylist {
    QString Name;
    bool IsUserPlaylist = true;   // not the library or a device
    bool IsFolder = false;
    bool Smart = false;
};

// The computer's music library, with the operations the restore relies on
// (shaped after iTunes' automation, which a Windows build can put behind
// the same calls). Every operation may throw TLibraryError.
class TLibraryHost {
public:
    virtual ~TLibraryHost() = default;

    // Reaches the library (and shows it minimised where it has a window).
    virtual void Open() = 0;
    // The first library track of that title, if any.
    virtual std::optional<TLibraryTrack> TrackByName(const QString &title) = 0;

    // Whether the library can take in this file at all (MPD sees only the
    // files inside its music folder).
    virtual bool CanAdd(const QString &path) = 0;

    // An import of files that may take a while.
    class TImport {
    public:
        virtual ~TImport() = default;
        // Waits at most ms for the import to finish; true once it has.
        virtual bool Wait(unsigned long ms) = 0;
        // The track a file of the import became, once it has finished;
        // none when the library did not take the file in.
        virtual std::optional<TLibraryTrack> TrackOf(const QString &path) = 0;
    };
    // Starts importing the files, all in one go: a library that scans its
    // folders scans once, however many files there are.
    virtual std::unique_ptr<TImport> AddFiles(const QStringList &paths) = 0;

    virtual void SetRating(const TLibraryIds &track, int rating) = 0;
    virtual void SetPlayedCount(const TLibraryIds &track, int count) = 0;

    // The library's playlists, numbered from 1, as they are when asked.
    virtual int PlaylistCount() = 0;
    virtual TLibraryPlaylist PlaylistItem(int index) = 0;
    // Creates a user playlist; false when the library gives no playlist.
    virtual bool CreatePlaylist(const QString &name) = 0;
    virtual bool PlaylistHasTrackNamed(const QString &playlist, const QString &title) = 0;
    virtual void AddTrackToPlaylist(const QString &playlist, const TLibraryIds &track) = 0;

    virtual QString Version() = 0;
};

// The library host of this platform.
std::unique_ptr<TLibraryHost> CreateLibraryHost();

// The name users know this platform's music library by ("MPD").
QString LibraryName();
// What a user checks when the library cannot be reached, in words for the
// user (is the server running, where the program looks for it).
QString LibraryAdvice();
// Whether the library can be reached and take in files, asked with a
// short timeout: empty when it can, else why not, in words for the user.
QString LibraryUnreachableReason(unsigned timeoutMs);

} // namespace velmora
