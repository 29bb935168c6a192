#pragma once

#include "libraryhost.h"

#include <QHash>
#include <QSet>
#include <QStringList>

struct mpd_connection;
struct mpd_song;

namespace velmora {

// The music library of a Linux desktop: an MPD server, reached as every MPD
// client reaches it (MPD_HOST, MPD_PORT, or the usual defaults). Tracks are
// the server's songs, ratings and play counts its stickers, playlists its
// stored playlists. Only files inside the server's music folder can be
// added, so the connection must be a local one that may read the server's
// configuration.
class TMpdLibraryHost : public TLibraryHost {
public:
    TMpdLibraryHost();
    ~TMpdLibraryHost() override;

    void Open() override;
    std::optional<TLibraryTrack> TrackByName(const QString &title) override;
    bool CanAdd(const QString &path) override;
    std::unique_ptr<TImport> AddFiles(const QStringList &paths) override;
    void SetRating(const TLibraryIds &track, int rating) override;
    void SetPlayedCount(const TLibraryIds &track, int count) override;
    int PlaylistCount() override;
    TLibraryPlaylist PlaylistItem(int index) override;
    bool CreatePlaylist(const QString &name) override;
    bool PlaylistHasTrackNamed(const QString &playlist, const QString &title) override;
    void AddTrackToPlaylist(const QString &playlist, const TLibraryIds &track) override;
    QString Version() override;

    // Stored as stickers of these names; MPD clients keep ratings 0 to 10.
    static inline const char *const kRatingSticker = "rating";
    static inline const char *const kPlayCountSticker = "playCount";

    // The uri of a file inside the music folder (relative to it); empty
    // when the file lies outside it.
    QByteArray UriOfFile(const QString &path) const;
    // The folder one update must scan so that MPD finds every one of these
    // files: the topmost folder above them that its database does not hold
    // yet, else the deepest folder holding all of them. Empty for the whole
    // music folder.
    QByteArray UpdateFolderFor(const QList<QByteArray> &uris);

    // Internal to the import: the song of a uri, and whether an update
    // job has finished, waiting at most ms for it.
    std::optional<TLibraryTrack> SongByUri(const QByteArray &uri);
    bool UpdateFinished(unsigned jobId, unsigned long ms);

private:
    void Check();  // throws the connection's error, if any
    // The first song a committed search returns (the rest are read and dropped).
    std::optional<TLibraryTrack> FirstFound();
    TLibraryTrack TrackOfSong(const mpd_song *song);
    bool FolderKnown(const QByteArray &folder);
    unsigned RunningUpdate();
    mpd_connection *Connection();
    TLibraryIds IdsOf(const QByteArray &uri);
    QByteArray UriOf(const TLibraryIds &ids) const;

    mpd_connection *FConnection = nullptr;
    QString FMusicDirectory;
    QString FCanonicalRoot;
    QList<QByteArray> FUris;          // a track's id is its index here, plus one
    QHash<QByteArray, int> FUriIndex;  // the index of each uri in FUris
    QHash<QByteArray, QString> FTitles; // the title tag of each song met
    QStringList FPlaylists;            // as listed when last counted
    QStringList FPending;              // created here, not yet written by MPD
    // The titles in each stored playlist this restore looked into, kept in
    // step with what it adds, so a playlist is listed once, not per member.
    QHash<QString, QSet<QString>> FPlaylistTitles;
};

} // namespace velmora
