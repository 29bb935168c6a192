// Loading the SQLite music libraries of 50,000 tracks: Velmora's loading
// (LoadSqliteLibrary on a mounted iPod, databases opened in place) against
// stepping the same statements with the bare SQLite C API in the same run,
// reading every column each reader uses. Once for MediaLibrary.sqlitedb and
// once for the "iTunes Library.itlp" set. Prints the ratio (ours / bare) of
// each; the last line is the larger. The goal is at most 1.5 for both.
//
//   bench_sqlitelibrary [--tracks N] [--rounds R]
#include "benchargs.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"
#include "sqlitedb.h"
#include "sqlitelibrarywriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

using namespace velmora;
using velmora::bench::Arg;

namespace {

// The statements the readers run, as they run them.
const char *const kMediaStatements[] = {
    "SELECT genre_id,genre FROM genre",
    "SELECT album_pid,album FROM album",
    "SELECT base_location_id,path FROM base_location",
    "SELECT item_artist_pid,item_artist FROM item_artist",
    "SELECT item.item_pid,item.item_artist_pid,item.album_pid,item.genre_id,item.base_location_id,"
    "item_extra.title,item_extra.location,item_extra.file_size,item_extra.total_time_ms,"
    "item_stats.play_count_user,item_stats.user_rating FROM item,item_extra,item_stats "
    "WHERE item.item_pid=item_extra.item_pid AND item.item_pid=item_stats.item_pid",
    "SELECT primary_container_pid FROM db_info",
    "SELECT container_pid,distinguished_kind,name,smart_is_dynamic,smart_is_filtered,smart_limit_kind FROM container",
    "SELECT container_pid,item_pid_data FROM container_items",
};

// Steps a statement reading every column as the reader reads it: texts as
// UTF-8 bytes, numbers as integers, blobs as bytes. Returns a checksum so
// nothing is optimized away.
qint64 StepAll(sqlite3 *db, const char *sql, sqlite3_stmt *bound = nullptr)
{
    // A statement passed in as bound is stepped as it stands and left open, so the caller resets,
    // rebinds and finalizes it; otherwise sql is prepared here and finalized before returning.
    sqlite3_stmt *statement = bound;
    // A statement that fails to prepare yields -1, and the callers add that into their sums like
    // any other result.
    if (!statement && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    qint64 sum = 0;
    // The column count belongs to the prepared statement, so it is read once and holds for every
    // row.
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW)
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER: sum += sqlite3_column_int64(statement, c); break;
            case SQLITE_TEXT:
                // Text adds its first UTF-8 byte and its byte length; the text pointer is fetched
                // before the length so the length counts the UTF-8 form. An empty text adds 0 + 0.
                sum += *sqlite3_column_text(statement, c) + sqlite3_column_bytes(statement, c);
                break;
            case SQLITE_BLOB:
                // A blob adds its length plus one when SQLite hands back a pointer; a zero-length
                // blob comes back with no pointer and adds nothing.
                sum += sqlite3_column_bytes(statement, c) + (sqlite3_column_blob(statement, c) ? 1 : 0);
                break;
            // NULLs and floating-point values are read by no reader here and add nothing.
            default: break;
            }
        }
    if (!bound)
        sqlite3_finalize(statement);
    return sum;
}

sqlite3 *OpenBare(const QString &path)
{
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_URI makes SQLite parse the string from ImmutableUri as a URI rather than a plain
    // path. The open is read-only, like Velmora's in-place opening.
    if (sqlite3_open_v2(TSqliteDb::ImmutableUri(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
        != SQLITE_OK) {
        // sqlite3_open_v2 can leave a handle behind even when it fails, so it is closed before
        // returning null.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

qint64 BareMediaLibrary(const QString &folder)
{
    // One connection runs all of kMediaStatements in their listed order, and their checksums are
    // summed.
    sqlite3 *db = OpenBare(folder + QStringLiteral("/MediaLibrary.sqlitedb"));
    qint64 sum = 0;
    for (const char *sql : kMediaStatements)
        sum += StepAll(db, sql);
    sqlite3_close(db);
    return sum;
}

qint64 BareItlp(const QString &folder, int playlists)
{
    qint64 sum = 0;
    // The three .itlp databases are opened one after another, each closed before the next is
    // opened.
    sqlite3 *library = OpenBare(folder + QStringLiteral("/iTunes Library.itlp/Library.itdb"));
    sum += StepAll(library, "SELECT genre FROM genre_map");
    sum += StepAll(library, "SELECT * FROM item");
    sum += StepAll(library, "SELECT primary_container_pid FROM db_info");
    sum += StepAll(library, "SELECT * FROM container");
    sqlite3_stmt *members = nullptr;
    // The member query is prepared once and rebound for each playlist, as a reader stepping
    // container by container would do it.
    sqlite3_prepare_v2(library, "SELECT item_pid FROM item_to_container WHERE container_pid=?1", -1, &members, nullptr);
    for (int p = 1; p <= playlists; ++p) {
        // The statement is reset before each rebind; on the first pass it is fresh and the reset
        // changes nothing.
        sqlite3_reset(members);
        // Playlist pids are the master pid plus 1 to playlists, matching how main builds content,
        // so p = 3 binds the third playlist's pid. The master's own members are never queried.
        sqlite3_bind_int64(members, 1, 0x5A000000 + p);
        sum += StepAll(library, nullptr, members);
    }
    sqlite3_finalize(members);
    sqlite3_close(library);
    sqlite3 *locations = OpenBare(folder + QStringLiteral("/iTunes Library.itlp/Locations.itdb"));
    sum += StepAll(locations, "SELECT * FROM base_location");
    sum += StepAll(locations, "SELECT * FROM location");
    sqlite3_close(locations);
    sqlite3 *dynamic = OpenBare(folder + QStringLiteral("/iTunes Library.itlp/Dynamic.itdb"));
    sum += StepAll(dynamic, "SELECT * FROM item_stats");
    sqlite3_close(dynamic);
    return sum;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper middle value: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and
    // gives 3. An empty list gives 0 instead of indexing past the end.
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int trackCount = Arg(app.arguments(), QStringLiteral("--tracks"), 50000);
    const int rounds = Arg(app.arguments(), QStringLiteral("--rounds"), 5);
    // The master playlist comes on top of these, so the check after loading expects kPlaylists +
    // 1.
    constexpr int kPlaylists = 20;

    fixtures::TLibContent content;
    // Playlist pids are derived from this value, and BareItlp binds the same values.
    content.MasterPid = 0x5A000000;
    content.MasterName = QStringLiteral("Bench iPod");
    content.Tracks.reserve(trackCount);
    // Track i has pid 100000 + i and cycles through 900 artists, 4000 albums, 30 genres and 50
    // folders; for example, i = 7 lands in F07 with rating 20 and play count 7. Sizes and times
    // grow with i.
    for (int i = 0; i < trackCount; ++i)
        content.Tracks << fixtures::TLibTrack{
            100000 + i,
            QStringLiteral("Track title number %1").arg(i),
            QStringLiteral("Artist %1").arg(i % 900),
            QStringLiteral("Album %1").arg(i % 4000),
            QStringLiteral("Genre %1").arg(i % 30),
            QStringLiteral("iPod_Control/Music/F%1").arg(i % 50, 2, 10, QLatin1Char('0')),
            QStringLiteral("T%1.mp3").arg(i),
            3000000 + i,
            200000 + i,
            i % 70,
            quint8((i % 6) * 20)};
    for (int p = 1; p <= kPlaylists; ++p) {
        fixtures::TLibPlaylist playlist;
        playlist.Pid = content.MasterPid + p;
        playlist.Name = QStringLiteral("Playlist %1").arg(p);
        // Playlist p holds every tenth track starting at p. With 50,000 tracks, playlist 1 has
        // 5000 members and playlist 10 has 4999.
        for (int i = p; i < trackCount; i += 10)
            playlist.Members << 100000 + i;
        content.Playlists << playlist;
    }

    // Two iPods: one with MediaLibrary.sqlitedb, one with only the .itlp set.
    QTemporaryDir temporary;
    const QString mediaRoot = temporary.filePath(QStringLiteral("media"));
    const QString itlpRoot = temporary.filePath(QStringLiteral("itlp"));
    std::printf("writing %d tracks as MediaLibrary.sqlitedb and as the .itlp set...\n", trackCount);
    // The writers report failure by throwing, so either database failing ends the run before
    // anything is timed.
    try {
        for (const QString &root : {mediaRoot, itlpRoot})
            QDir().mkpath(root + QStringLiteral("/iPod_Control/iTunes"));
        fixtures::WriteMediaLibrary(mediaRoot + QStringLiteral("/iPod_Control/iTunes/MediaLibrary.sqlitedb"), content);
        fixtures::WriteItlpSet(itlpRoot + QStringLiteral("/iPod_Control/iTunes/iTunes Library.itlp"), content);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cannot write the databases: %s\n", error.what());
        return 1;
    }

    // These track which of the two library kinds has the larger ratio; the last line reports it.
    int worst = 0;
    double worstRatio = 0;
    const char *names[] = {"MediaLibrary.sqlitedb", "iTunes Library.itlp"};
    for (int which = 0; which < 2; ++which) {
        const QString root = which == 0 ? mediaRoot : itlpRoot;
        const QString itunes = root + QStringLiteral("/iPod_Control/iTunes");
        // The mount table lists only this root, so ScanDrives can find only the iPod being
        // measured.
        TMountTableSource volumes({root});
        TIpodDevice device(nullptr, nullptr, &volumes);
        if (!device.ScanDrives()) {
            std::fprintf(stderr, "no iPod at %s\n", qPrintable(root));
            return 1;
        }
        std::vector<double> ours, bare;
        qint64 checksum = 0;
        // Alternating, after one warm-up of each, so both read from the cache.
        for (int round = -1; round < rounds; ++round) {
            // The load is timed; freeing the model afterwards is not.
            auto db = std::make_unique<TIpodMusicDb>(&device);
            QElapsedTimer timer;
            timer.start();
            const bool loaded = db->LoadSqliteLibrary();
            const double oursSeconds = timer.nsecsElapsed() / 1e9;
            // A load that misses any track or playlist aborts the run, so no ratio is printed from
            // partial work.
            if (!loaded || db->Tracks.Count() != trackCount || db->Playlists.Count() != kPlaylists + 1) {
                std::fprintf(stderr, "%s: loaded %d tracks\n", names[which], db->Tracks.Count());
                return 1;
            }
            db.reset();
            timer.restart();
            // The checksum is summed over all rounds and printed, so the results of the bare reads
            // are used.
            checksum += which == 0 ? BareMediaLibrary(itunes) : BareItlp(itunes, kPlaylists);
            const double bareSeconds = timer.nsecsElapsed() / 1e9;
            if (round >= 0) {
                ours.push_back(oursSeconds);
                bare.push_back(bareSeconds);
            }
        }
        // Each kind's ratio comes from the median timings of the recorded rounds on each side.
        const double ratio = Median(ours) / Median(bare);
        std::printf("%s: ours %.1f ms, bare SQLite %.1f ms (median of %d; checksum %lld)\n", names[which],
                    Median(ours) * 1000, Median(bare) * 1000, rounds, static_cast<long long>(checksum));
        std::printf("%s ratio (ours / bare): %.2f\n", names[which], ratio);
        // worstRatio starts at 0, so the first kind is taken unless its ratio is 0 or not a
        // number.
        if (ratio > worstRatio) {
            worstRatio = ratio;
            worst = which;
        }
    }
    std::printf("ratio (ours / bare, the larger, %s): %.2f\n", names[worst], worstRatio);
    return 0;
}
