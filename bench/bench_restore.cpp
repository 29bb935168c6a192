// Restore into a real MPD: RestoreToITunes over a library of freshly copied
// tracks (in a folder new to MPD's database) against a bare libmpdclient
// program doing the same work on the same files: each track's title
// searched for among the songs MPD has already, the folder checked to be new
// to MPD's database, one update of it waited for through idle, each song
// looked up, its rating and play count set as stickers, the stored
// playlists listed once, the playlists filled member by member. Each side gets a
// fresh server per round, so neither finds the other's songs. Prints the
// ratio of the medians (ours / bare); the goal is at most 1.5.
//
//   bench_restore [--tracks N] [--rounds R]   (default 2000 tracks, 3 rounds)
//
// MPD writes each sticker to its SQLite file at once: on a disk that
// flushes slowly those writes dominate both sides (a minute per side), and
// the figure is mostly the disk's noise. TMPDIR=/dev/shm puts the servers'
// files in memory and measures the protocol work.
#include "benchargs.h"
#include "ipoddevice.h"
#include "itunesdbwriter.h"
#include "mounttable.h"
#include "mp3writer.h"
#include "mpdserver.h"
#include "musicdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <mpd/client.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;
using velmora::bench::Arg;

namespace {

// The playlists of the generated iPod: every track, every 7th, every 11th
// from the end.
QList<QList<int>> PlaylistMembers(int tracks)
{
    QList<int> all, sevens, elevens;
    for (int i = 0; i < tracks; ++i)
        all << i;
    for (int i = 0; i < tracks; i += 7)
        sevens << i;
    for (int i = tracks - 1; i >= 0; i -= 11)
        elevens << i;
    return {all, sevens, elevens};
}

const QStringList kPlaylistNames{QStringLiteral("Everything"), QStringLiteral("Sevens"), QStringLiteral("Elevens")};

bool WriteIpod(const QString &root, int tracks)
{
    const QString music = root + QStringLiteral("/iPod_Control/Music/F00/");
    QDir().mkpath(root + QStringLiteral("/iPod_Control/iTunes"));
    QDir().mkpath(music);
    fixtures::TITunesDbWriter writer;
    fixtures::TDbPlaylist master;
    master.Name = QStringLiteral("Bench iPod");
    for (int i = 0; i < tracks; ++i) {
        fixtures::TDbTrack track;
        track.Id = quint32(1000 + i);
        track.Title = QStringLiteral("Song %1").arg(i);
        track.Artist = QStringLiteral("Artist %1").arg(i % 40);
        track.Album = QStringLiteral("Album %1").arg(i % 160);
        track.Rating = quint8(20 * (i % 6));
        track.PlayCount = quint32(i % 9);
        const QByteArray bytes = fixtures::SilentMp3(8, track.Title, track.Artist, track.Album);
        const QString name = QStringLiteral("T%1.mp3").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(music + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        track.Size = quint32(bytes.size());
        track.Location = QStringLiteral(":iPod_Control:Music:F00:") + name;
        writer.Tracks << track;
        master.TrackIds << track.Id;
    }
    writer.Playlists << master;
    const QList<QList<int>> members = PlaylistMembers(tracks);
    for (int p = 0; p < members.size(); ++p) {
        fixtures::TDbPlaylist playlist;
        playlist.Name = kPlaylistNames[p];
        for (int i : members[p])
            playlist.TrackIds << quint32(1000 + i);
        writer.Playlists << playlist;
    }
    QFile db(root + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
    return db.open(QIODevice::WriteOnly) && db.write(writer.Build()) > 0;
}

// The same work with nothing but libmpdclient: the folder's uri is known,
// the songs are the exported files in model order.
bool BareRestore(const TIpodMusicDb &db, const QString &musicFolder, const QByteArray &folder)
{
    mpd_connection *c = mpd_connection_new(nullptr, 0, 30000);
    if (!c || mpd_connection_get_error(c) != MPD_ERROR_SUCCESS)
        return false;
    bool ok = true;
    // Tracks the library has already: none on a fresh server, but asked for.
    for (int i = 0; ok && i < db.Tracks.Count(); ++i) {
        ok = mpd_search_db_songs(c, true)
            && mpd_search_add_tag_constraint(c, MPD_OPERATOR_DEFAULT, MPD_TAG_TITLE,
                                             db.Tracks[i].Title.toUtf8().constData())
            && mpd_search_commit(c);
        while (mpd_song *song = mpd_recv_song(c))
            mpd_song_free(song);
        ok = ok && mpd_response_finish(c);
    }
    // The folder is new to the database: a search below it is refused.
    if (ok && mpd_search_db_songs(c, true)
        && mpd_search_add_base_constraint(c, MPD_OPERATOR_DEFAULT, folder.constData())
        && mpd_search_add_window(c, 0, 1) && mpd_search_commit(c)) {
        while (mpd_song *song = mpd_recv_song(c))
            mpd_song_free(song);
        ok = !mpd_response_finish(c) && mpd_connection_clear_error(c);
    }
    const unsigned job = ok ? mpd_run_update(c, folder.constData()) : 0;
    ok = job != 0;
    while (ok) {
        mpd_status *status = mpd_run_status(c);
        if (!status) {
            ok = false;
            break;
        }
        const unsigned running = mpd_status_get_update_id(status);
        mpd_status_free(status);
        if (running == 0 || running > job)
            break;
        mpd_run_idle_mask(c, MPD_IDLE_UPDATE);
    }
    std::vector<QByteArray> uris(size_t(db.Tracks.Count()));
    for (int i = 0; ok && i < db.Tracks.Count(); ++i) {
        const TTrackItem &track = db.Tracks[i];
        const QByteArray uri = track.LocalPath.mid(musicFolder.size() + 1).toUtf8();
        if (!mpd_send_list_meta(c, uri.constData()))
            ok = false;
        bool found = false;
        while (mpd_entity *entity = mpd_recv_entity(c)) {
            found = found || mpd_entity_get_type(entity) == MPD_ENTITY_TYPE_SONG;
            mpd_entity_free(entity);
        }
        ok = ok && mpd_response_finish(c) && found;
        uris[size_t(i)] = uri;
        if (ok && track.Rating > 0)
            ok = mpd_run_sticker_set(c, "song", uri.constData(), "rating", QByteArray::number(track.Rating / 10).constData());
        if (ok && track.PlayCount > 0)
            ok = mpd_run_sticker_set(c, "song", uri.constData(), "playCount", QByteArray::number(track.PlayCount).constData());
    }
    if (ok && mpd_send_list_playlists(c)) {
        while (mpd_playlist *stored = mpd_recv_playlist(c))
            mpd_playlist_free(stored);
        ok = mpd_response_finish(c);
    }
    for (int p = 1; ok && p < db.Playlists.Count(); ++p) {
        const TPlayListItem &playlist = db.Playlists.GetItem(p);
        const QByteArray name = playlist.Name.toUtf8();
        for (qint64 id : playlist.TrackIds) {
            const int index = db.Tracks.IndexOfTrackId(id);
            if (index >= 0 && !(ok = mpd_run_playlist_add(c, name.constData(), uris[size_t(index)].constData())))
                break;
        }
    }
    if (!ok)
        std::fprintf(stderr, "bare restore: %s\n", mpd_connection_get_error_message(c));
    mpd_connection_free(c);
    return ok;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int tracks = Arg(args, QStringLiteral("--tracks"), 2000);
    const int rounds = Arg(args, QStringLiteral("--rounds"), 3);

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-restore-XXXXXX"));
    const QString ipod = work.filePath(QStringLiteral("IPOD"));
    std::printf("writing an iPod of %d tracks...\n", tracks);
    if (!WriteIpod(ipod, tracks)) {
        std::fprintf(stderr, "cannot write the iPod folder\n");
        return 1;
    }
    TMountTableSource volumes({ipod});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives()) {
        std::fprintf(stderr, "the generated folder was not taken for an iPod\n");
        return 1;
    }

    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        // Alternating order, each side on a fresh server with the tracks
        // just exported into a folder new to it.
        for (int side : {round % 2, 1 - round % 2}) {
            test::TMpdServer server;
            if (const QString why = server.Start(); !why.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(why));
                return 1;
            }
            TIpodMusicDb db(&device);
            if (!db.LoadMediaLibrary(true) || db.Tracks.Count() != tracks) {
                std::fprintf(stderr, "the generated library was not read\n");
                return 1;
            }
            QString folder = server.MusicFolder() + QStringLiteral("/Velmora");
            db.NamingScheme = 0;
            if (!db.PrepareTarget(folder) || db.ExportTracks() != tracks) {
                std::fprintf(stderr, "the export failed: %s\n", qPrintable(db.ErrorLog));
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            if (side == 0) {
                const int total = db.RestoreToITunes();
                if (total != tracks || db.RestoreResult.Failed()) {
                    std::fprintf(stderr, "the restore failed (%d): %s\n", total, qPrintable(db.RestoreResult.Failure));
                    return 1;
                }
                ours.push_back(double(timer.nsecsElapsed()) / 1e9);
            } else {
                if (!BareRestore(db, server.MusicFolder(), "Velmora"))
                    return 1;
                bare.push_back(double(timer.nsecsElapsed()) / 1e9);
            }
            // Both leave the same library behind.
            const QString listed = server.Command("listplaylist Sevens");
            if (listed.count(QStringLiteral("file: ")) != (tracks + 6) / 7) {
                std::fprintf(stderr, "side %d left the playlist with %d songs\n", side,
                             int(listed.count(QStringLiteral("file: "))));
                return 1;
            }
        }
        std::printf("round %d: bare libmpdclient %.3f s, RestoreToITunes %.3f s\n", round + 1, bare.back(),
                    ours.back());
    }
    const double o = Median(ours), b = Median(bare);
    std::printf("%d tracks: bare libmpdclient %.3f s, RestoreToITunes %.3f s (medians)\n", tracks, b, o);
    std::printf("ratio restore: %.3f\n", o / b);
    return 0;
}
