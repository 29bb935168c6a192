#include "mpdlibraryhost.h"

#include <QDir>
#include <QFileInfo>

#include <mpd/client.h>

namespace velmora {

namespace {
// Long enough for a server that is busy scanning, short enough that a
// server that hangs does not hold the transfer for long.
constexpr unsigned kTimeoutMs = 30000;
constexpr qint32 kLibrarySourceId = 1;
constexpr qint32 kLibraryPlaylistId = 1;

QByteArray Utf8(const QString &text)
{
    return text.toUtf8();
}

QString Text(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Frees the songs a search returns.
struct TSongDeleter {
    void operator()(mpd_song *song) const { mpd_song_free(song); }
};
using TSong = std::unique_ptr<mpd_song, TSongDeleter>;

class TMpdAddOperation : public TLibraryHost::TAddOperation {
public:
    TMpdAddOperation(TMpdLibraryHost &host, QByteArray uri, unsigned jobId)
        : FHost(host), FUri(std::move(uri)), FJobId(jobId)
    {
    }
    bool InProgress() override { return FHost.UpdateRunning(FJobId); }
    std::optional<TLibraryTrack> FirstTrack() override { return FHost.SongByUri(FUri); }

private:
    TMpdLibraryHost &FHost;
    QByteArray FUri;
    unsigned FJobId;
};
} // namespace

std::unique_ptr<TLibraryHost> CreateLibraryHost()
{
    return std::make_unique<TMpdLibraryHost>();
}

TMpdLibraryHost::TMpdLibraryHost() = default;

TMpdLibraryHost::~TMpdLibraryHost()
{
    if (FConnection)
        mpd_connection_free(FConnection);
}

mpd_connection *TMpdLibraryHost::Connection()
{
    if (!FConnection)
        throw TLibraryError(QStringLiteral("not connected to the music library"));
    return FConnection;
}

void TMpdLibraryHost::Check()
{
    if (mpd_connection_get_error(FConnection) == MPD_ERROR_SUCCESS)
        return;
    const QString message = Text(mpd_connection_get_error_message(FConnection));
    // A refused command leaves the connection usable; anything else ends it.
    if (!mpd_connection_clear_error(FConnection)) {
        mpd_connection_free(FConnection);
        FConnection = nullptr;
    }
    throw TLibraryError(message);
}

void TMpdLibraryHost::Open()
{
    FConnection = mpd_connection_new(nullptr, 0, kTimeoutMs);
    if (!FConnection)
        throw TLibraryError(QStringLiteral("out of memory"));
    Check();
    // The music folder: only a local client may ask for it, and only files
    // inside it can become songs.
    if (!mpd_send_command(FConnection, "config", nullptr))
        Check();
    if (mpd_pair *pair = mpd_recv_pair_named(FConnection, "music_directory")) {
        FMusicDirectory = QDir::cleanPath(Text(pair->value));
        mpd_return_pair(FConnection, pair);
    }
    mpd_response_finish(FConnection);
    Check();
    if (FMusicDirectory.isEmpty())
        throw TLibraryError(QStringLiteral("the music library did not name its music folder"));
}

TLibraryIds TMpdLibraryHost::IdsOf(const QByteArray &uri)
{
    qsizetype index = FUris.indexOf(uri);
    if (index < 0) {
        FUris << uri;
        index = FUris.size() - 1;
    }
    return TLibraryIds{kLibrarySourceId, kLibraryPlaylistId, qint32(index + 1), qint32(index + 1)};
}

QByteArray TMpdLibraryHost::UriOf(const TLibraryIds &ids) const
{
    if (ids.Source != kLibrarySourceId || ids.Track < 1 || ids.Track > FUris.size())
        throw TLibraryError(QStringLiteral("no such track in the music library"));
    return FUris.at(ids.Track - 1);
}

std::optional<TLibraryTrack> TMpdLibraryHost::FirstFound()
{
    mpd_connection *c = Connection();
    TSong first;
    while (mpd_song *song = mpd_recv_song(c)) {
        if (!first)
            first.reset(song);
        else
            mpd_song_free(song);
    }
    mpd_response_finish(c);
    Check();
    if (!first)
        return std::nullopt;
    const QByteArray uri = mpd_song_get_uri(first.get());
    TLibraryTrack track;
    track.Location = FMusicDirectory + u'/' + QString::fromUtf8(uri);
    track.Artist = Text(mpd_song_get_tag(first.get(), MPD_TAG_ARTIST, 0));
    track.Ids = IdsOf(uri);
    return track;
}

std::optional<TLibraryTrack> TMpdLibraryHost::TrackByName(const QString &title)
{
    mpd_connection *c = Connection();
    if (!mpd_search_db_songs(c, true)
        || !mpd_search_add_tag_constraint(c, MPD_OPERATOR_DEFAULT, MPD_TAG_TITLE, Utf8(title).constData())
        || !mpd_search_commit(c))
        Check();
    return FirstFound();
}

std::optional<TLibraryTrack> TMpdLibraryHost::SongByUri(const QByteArray &uri)
{
    mpd_connection *c = Connection();
    if (!mpd_search_db_songs(c, true) || !mpd_search_add_uri_constraint(c, MPD_OPERATOR_DEFAULT, uri.constData())
        || !mpd_search_commit(c))
        Check();
    return FirstFound();
}

bool TMpdLibraryHost::FolderKnown(const QByteArray &uri)
{
    mpd_connection *c = Connection();
    if (!mpd_send_list_meta(c, uri.constData()))
        Check();
    while (mpd_entity *entity = mpd_recv_entity(c))
        mpd_entity_free(entity);
    // "No such directory" is the server's answer, after which the
    // connection goes on; any other failure ends the restore.
    if (mpd_connection_get_error(c) == MPD_ERROR_SERVER && mpd_connection_clear_error(c))
        return false;
    mpd_response_finish(c);
    Check();
    return true;
}

bool TMpdLibraryHost::UpdateRunning(unsigned jobId)
{
    mpd_status *status = mpd_run_status(Connection());
    if (!status)
        Check();
    const unsigned running = status ? mpd_status_get_update_id(status) : 0;
    if (status)
        mpd_status_free(status);
    // Jobs are numbered in order: ours runs or waits while the running one
    // is not later than it.
    return running != 0 && running <= jobId;
}

std::unique_ptr<TLibraryHost::TAddOperation> TMpdLibraryHost::AddFile(const QString &path)
{
    const QString root = QFileInfo(FMusicDirectory).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + u'/'))
        return nullptr; // MPD sees only its own music folder
    const QByteArray uri = Utf8(file.mid(root.size() + 1));
    // MPD takes no file in by its own uri while the folder holding it is new
    // to its database (an export makes artist and album folders); updating
    // the highest new folder takes the file in with it.
    QByteArray scope = uri;
    for (qsizetype slash = uri.indexOf('/'); slash > 0; slash = uri.indexOf('/', slash + 1)) {
        if (!FolderKnown(uri.left(slash))) {
            scope = uri.left(slash);
            break;
        }
    }
    const unsigned jobId = mpd_run_update(Connection(), scope.constData());
    if (jobId == 0)
        Check();
    return std::make_unique<TMpdAddOperation>(*this, uri, jobId);
}

void TMpdLibraryHost::SetRating(const TLibraryIds &track, int rating)
{
    // The device rates 0 to 100, MPD clients 0 to 10.
    const QByteArray value = QByteArray::number(rating / 10);
    if (!mpd_run_sticker_set(Connection(), "song", UriOf(track).constData(), kRatingSticker, value.constData()))
        Check();
}

void TMpdLibraryHost::SetPlayedCount(const TLibraryIds &track, int count)
{
    const QByteArray value = QByteArray::number(count);
    if (!mpd_run_sticker_set(Connection(), "song", UriOf(track).constData(), kPlayCountSticker, value.constData()))
        Check();
}

int TMpdLibraryHost::PlaylistCount()
{
    mpd_connection *c = Connection();
    FPlaylists.clear();
    if (!mpd_send_list_playlists(c))
        Check();
    while (mpd_playlist *playlist = mpd_recv_playlist(c)) {
        FPlaylists << Text(mpd_playlist_get_path(playlist));
        mpd_playlist_free(playlist);
    }
    mpd_response_finish(c);
    Check();
    return int(FPlaylists.size());
}

TLibraryPlaylist TMpdLibraryHost::PlaylistItem(int index)
{
    if (index < 1 || index > FPlaylists.size())
        throw TLibraryError(QStringLiteral("no such playlist"));
    // MPD keeps plain stored playlists only: no smart ones, no folders.
    return TLibraryPlaylist{FPlaylists.at(index - 1), true, false, false};
}

bool TMpdLibraryHost::CreatePlaylist(const QString &name)
{
    // MPD refuses these names for stored playlists.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\n') || name.contains(u'\r'))
        return false;
    // MPD writes a stored playlist when its first song is added to it; until
    // then it is known here only.
    if (!FPlaylists.contains(name))
        FPending << name;
    return true;
}

bool TMpdLibraryHost::PlaylistHasTrackNamed(const QString &playlist, const QString &title)
{
    if (FPending.contains(playlist))
        return false;
    mpd_connection *c = Connection();
    if (!mpd_send_list_playlist_meta(c, Utf8(playlist).constData()))
        Check();
    bool found = false;
    while (mpd_song *song = mpd_recv_song(c)) {
        found = found || Text(mpd_song_get_tag(song, MPD_TAG_TITLE, 0)) == title;
        mpd_song_free(song);
    }
    mpd_response_finish(c);
    Check();
    return found;
}

void TMpdLibraryHost::AddTrackToPlaylist(const QString &playlist, const TLibraryIds &track)
{
    if (!mpd_run_playlist_add(Connection(), Utf8(playlist).constData(), UriOf(track).constData()))
        Check();
    FPending.removeOne(playlist);
}

QString TMpdLibraryHost::Version()
{
    const unsigned *version = mpd_connection_get_server_version(Connection());
    return QStringLiteral("%1.%2.%3").arg(version[0]).arg(version[1]).arg(version[2]);
}

} // namespace velmora
