#pragma once

#include "libraryhost.h"

#include <QStringList>

struct mpd_connection;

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
    std::unique_ptr<TAddOperation> AddFile(const QString &path) override;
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

    // Internal to the import: the song of a uri, and whether an update runs.
    std::optional<TLibraryTrack> SongByUri(const QByteArray &uri);
    bool UpdateRunning(unsigned jobId);
    // The folder (relative to the music folder) is in the server's database.
    bool FolderKnown(const QByteArray &uri);

private:
    void Check();  // throws the connection's error, if any
    // The first song a committed search returns (the rest are read and dropped).
    std::optional<TLibraryTrack> FirstFound();
    mpd_connection *Connection();
    TLibraryIds IdsOf(const QByteArray &uri);
    QByteArray UriOf(const TLibraryIds &ids) const;

    mpd_connection *FConnection = nullptr;
    QString FMusicDirectory;
    QList<QByteArray> FUris;        // a track's id is its index here, plus one
    QStringList FPlaylists;          // as listed when last counted
    QStringList FPending;            // created here, not yet written by MPD
};

} // namespace velmora
