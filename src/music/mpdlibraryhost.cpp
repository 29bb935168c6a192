#include "mpdlibraryhost.h"

#include <QDir>
#include <QFileInfo>

#include <mpd/client.h>

#include <poll.h>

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

// One update job of the server, covering every file of the import.
class TMpdImport : public TLibraryHost::TImport {
public:
    TMpdImport(TMpdLibraryHost &host, unsigned jobId) : FHost(host), FJobId(jobId) {}
    bool Wait(unsigned long ms) override
    {
        FFinished = FFinished || FHost.UpdateFinished(FJobId, ms);
        return FFinished;
    }
    std::optional<TLibraryTrack> TrackOf(const QString &path) override
    {
        const QByteArray uri = FHost.UriOfFile(path);
        if (uri.isEmpty())
            return std::nullopt;
        return FHost.SongByUri(uri);
    }

private:
    TMpdLibraryHost &FHost;
    unsigned FJobId;
    bool FFinished = false;
};

// The folder part of a uri ("" for a file at the top of the music folder).
QByteArray FolderOf(const QByteArray &uri)
{
    const qsizetype slash = uri.lastIndexOf('/');
    return slash < 0 ? QByteArray() : uri.left(slash);
}

// The deepest folder holding both (each "" or a folder uri).
QByteArray CommonFolder(const QByteArray &a, const QByteArray &b)
{
    const QList<QByteArray> left = a.split('/'), right = b.split('/');
    QByteArray common;
    for (qsizetype i = 0; i < left.size() && i < right.size() && left[i] == right[i] && !left[i].isEmpty(); ++i)
        common += (common.isEmpty() ? QByteArray() : QByteArray("/")) + left[i];
    return common;
}

// Connects and asks for the music folder; throws why that failed.
mpd_connection *Connect(unsigned timeoutMs, QString &musicDirectory)
{
    mpd_connection *c = mpd_connection_new(nullptr, 0, timeoutMs);
    if (!c)
        throw TLibraryError(QStringLiteral("out of memory"));
    auto fail = [c](const QString &fallback) {
        QString message = Text(mpd_connection_get_error_message(c));
        mpd_connection_free(c);
        throw TLibraryError(message.isEmpty() ? fallback : message);
    };
    if (mpd_connection_get_error(c) != MPD_ERROR_SUCCESS)
        fail(QStringLiteral("no connection"));
    // The music folder: only a local client may ask for it, and only files
    // inside it can become songs.
    if (!mpd_send_command(c, "config", nullptr))
        fail(QStringLiteral("no answer"));
    if (mpd_pair *pair = mpd_recv_pair_named(c, "music_directory")) {
        musicDirectory = QDir::cleanPath(Text(pair->value));
        mpd_return_pair(c, pair);
    }
    if (!mpd_response_finish(c))
        fail(QStringLiteral("no answer"));
    if (musicDirectory.isEmpty()) {
        mpd_connection_free(c);
        throw TLibraryError(QStringLiteral("the music library did not name its music folder"));
    }
    return c;
}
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
    FConnection = Connect(kTimeoutMs, FMusicDirectory);
    FCanonicalRoot = QFileInfo(FMusicDirectory).canonicalFilePath();
}

TLibraryIds TMpdLibraryHost::IdsOf(const QByteArray &uri)
{
    qsizetype index = FUriIndex.value(uri, -1);
    if (index < 0) {
        FUris << uri;
        index = FUris.size() - 1;
        FUriIndex.insert(uri, int(index));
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
    return TrackOfSong(first.get());
}

TLibraryTrack TMpdLibraryHost::TrackOfSong(const mpd_song *song)
{
    const QByteArray uri = mpd_song_get_uri(song);
    TLibraryTrack track;
    track.Location = FMusicDirectory + u'/' + QString::fromUtf8(uri);
    track.Artist = Text(mpd_song_get_tag(song, MPD_TAG_ARTIST, 0));
    track.Ids = IdsOf(uri);
    FTitles.insert(uri, Text(mpd_song_get_tag(song, MPD_TAG_TITLE, 0)));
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
    // Listing the song itself finds it by its folder, where a search by
    // uri would look at every song of the database.
    mpd_connection *c = Connection();
    if (!mpd_send_list_meta(c, uri.constData()))
        Check();
    std::optional<TLibraryTrack> found;
    while (mpd_entity *entity = mpd_recv_entity(c)) {
        if (!found && mpd_entity_get_type(entity) == MPD_ENTITY_TYPE_SONG)
            found = TrackOfSong(mpd_entity_get_song(entity));
        mpd_entity_free(entity);
    }
    if (!mpd_response_finish(c) && mpd_connection_get_error(c) == MPD_ERROR_SERVER
        && mpd_connection_get_server_error(c) == MPD_SERVER_ERROR_NO_EXIST) {
        mpd_connection_clear_error(c);
        return std::nullopt; // not a song of the database
    }
    Check();
    return found;
}

unsigned TMpdLibraryHost::RunningUpdate()
{
    mpd_status *status = mpd_run_status(Connection());
    if (!status)
        Check();
    const unsigned running = status ? mpd_status_get_update_id(status) : 0;
    if (status)
        mpd_status_free(status);
    return running;
}

bool TMpdLibraryHost::UpdateFinished(unsigned jobId, unsigned long ms)
{
    // Jobs are numbered in order: ours runs or waits while the running one
    // is not later than it.
    auto finished = [&] {
        const unsigned running = RunningUpdate();
        return running == 0 || running > jobId;
    };
    if (finished())
        return true;
    // The server tells its idle clients when an update starts or ends;
    // events between two commands are kept for the next idle, so none is
    // missed. The wait is bounded here, not by the connection's timeout,
    // which would end the connection.
    mpd_connection *c = Connection();
    if (!mpd_send_idle_mask(c, MPD_IDLE_UPDATE))
        Check();
    pollfd watch{mpd_connection_get_fd(c), POLLIN, 0};
    if (::poll(&watch, 1, int(ms)) <= 0 && !mpd_send_noidle(c))
        Check();
    mpd_recv_idle(c, false);
    mpd_response_finish(c);
    Check();
    return finished();
}

bool TMpdLibraryHost::CanAdd(const QString &path)
{
    return !UriOfFile(path).isEmpty();
}

QByteArray TMpdLibraryHost::UriOfFile(const QString &path) const
{
    const QString file = QFileInfo(path).canonicalFilePath();
    if (FCanonicalRoot.isEmpty() || file.isEmpty() || !file.startsWith(FCanonicalRoot + u'/'))
        return {}; // MPD sees only its own music folder
    return Utf8(file.mid(FCanonicalRoot.size() + 1));
}

bool TMpdLibraryHost::FolderKnown(const QByteArray &folder)
{
    // A search below a folder the database does not hold is refused; one
    // song at most comes back, so a large folder costs nothing.
    mpd_connection *c = Connection();
    if (!mpd_search_db_songs(c, true) || !mpd_search_add_base_constraint(c, MPD_OPERATOR_DEFAULT, folder.constData())
        || !mpd_search_add_window(c, 0, 1) || !mpd_search_commit(c))
        Check();
    while (mpd_song *song = mpd_recv_song(c))
        mpd_song_free(song);
    if (!mpd_response_finish(c) && mpd_connection_get_error(c) == MPD_ERROR_SERVER
        && mpd_connection_get_server_error(c) == MPD_SERVER_ERROR_NO_EXIST) {
        mpd_connection_clear_error(c);
        return false;
    }
    Check();
    return true;
}

QByteArray TMpdLibraryHost::UpdateFolderFor(const QList<QByteArray> &uris)
{
    if (uris.isEmpty())
        return {};
    QByteArray common = FolderOf(uris.first());
    for (const QByteArray &uri : uris) {
        if (common.isEmpty())
            break;
        common = CommonFolder(common, FolderOf(uri));
    }
    // MPD 0.23 takes in a new folder only when its parent is in the
    // database already: an update of a folder two new levels down finds
    // nothing. So the scan starts at the topmost new one.
    QByteArray folder;
    for (const QByteArray &part : common.split('/')) {
        if (part.isEmpty())
            break;
        folder += (folder.isEmpty() ? QByteArray() : QByteArray("/")) + part;
        if (!FolderKnown(folder))
            return folder;
    }
    return common;
}

std::unique_ptr<TLibraryHost::TImport> TMpdLibraryHost::AddFiles(const QStringList &paths)
{
    QList<QByteArray> uris;
    for (const QString &path : paths)
        if (const QByteArray uri = UriOfFile(path); !uri.isEmpty())
            uris << uri;
    if (uris.isEmpty())
        return nullptr;
    const QByteArray folder = UpdateFolderFor(uris);
    const unsigned jobId = mpd_run_update(Connection(), folder.isEmpty() ? nullptr : folder.constData());
    if (jobId == 0)
        Check();
    return std::make_unique<TMpdImport>(*this, jobId);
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
    auto known = FPlaylistTitles.find(playlist);
    if (known == FPlaylistTitles.end()) {
        mpd_connection *c = Connection();
        if (!mpd_send_list_playlist_meta(c, Utf8(playlist).constData()))
            Check();
        QSet<QString> titles;
        while (mpd_song *song = mpd_recv_song(c)) {
            titles.insert(Text(mpd_song_get_tag(song, MPD_TAG_TITLE, 0)));
            mpd_song_free(song);
        }
        mpd_response_finish(c);
        Check();
        known = FPlaylistTitles.insert(playlist, titles);
    }
    return known->contains(title);
}

void TMpdLibraryHost::AddTrackToPlaylist(const QString &playlist, const TLibraryIds &track)
{
    const QByteArray uri = UriOf(track);
    if (!mpd_run_playlist_add(Connection(), Utf8(playlist).constData(), uri.constData()))
        Check();
    const bool wasPending = FPending.removeOne(playlist);
    // The title the song has in the database, as a listing would show it.
    auto known = FPlaylistTitles.find(playlist);
    if (known == FPlaylistTitles.end()) {
        if (!wasPending)
            return; // not listed yet: the first question lists it
        known = FPlaylistTitles.insert(playlist, {});
    }
    known->insert(FTitles.value(uri));
}

QString LibraryName()
{
    return QStringLiteral("MPD");
}

QString LibraryAdvice()
{
    // libmpdclient's own default when MPD_HOST is not set.
    const QString host = qEnvironmentVariable("MPD_HOST");
    return QStringLiteral("Check that mpd is running and that MPD_HOST names it (%1).")
        .arg(host.isEmpty() ? QStringLiteral("MPD_HOST is not set, so the default server is asked")
                            : QStringLiteral("MPD_HOST is ") + host);
}

QString LibraryUnreachableReason(unsigned timeoutMs)
{
    try {
        QString folder;
        mpd_connection_free(Connect(timeoutMs, folder));
        return {};
    } catch (const TLibraryError &error) {
        return QStringLiteral("MPD cannot be reached: ") + error.Message() + QStringLiteral(".");
    }
}

QString TMpdLibraryHost::Version()
{
    const unsigned *version = mpd_connection_get_server_version(Connection());
    return QStringLiteral("%1.%2.%3").arg(version[0]).arg(version[1]).arg(version[2]);
}

} // namespace velmora
