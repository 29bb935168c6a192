/*
 * Writes iTunes-style music library fixtures into SQLite files: a single media library database,
 * or the Library, Locations and Dynamic .itdb set. TSqlFile owns one connection, removes any
 * earlier file and its side files, and caches a prepared statement per SQL text so Insert can run
 * once per row; errors become std::runtime_error. Each writer creates a schema and then inserts
 * inside one transaction. TIdMap gives artists, albums, genres and folders ids in order of first
 * appearance, and the row defining such an id is inserted only the first time its text is seen.
 */
#include "sqlitelibrarywriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <sqlite3.h>
#include <stdexcept>

namespace velmora::fixtures {

namespace {

// sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so both pass; without a connection
// the message comes from the result code alone.
void Check(sqlite3 *db, int rc, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// Ids given out in order of first use, starting at first.
class TIdMap {
public:
    explicit TIdMap(qint64 first) : FNext(first) {}
    // isNew tells the caller to insert the row that defines the id. With first 100, "A" gives 100
    // and new, "B" gives 101 and new, and "A" again gives 100 and not new.
    qint64 Id(const QString &text, bool &isNew)
    {
        const auto found = FIds.constFind(text);
        isNew = found == FIds.cend();
        if (!isNew)
            return *found;
        FIds.insert(text, FNext);
        return FNext++;
    }

private:
    QHash<QString, qint64> FIds;
    qint64 FNext;
};

} // namespace

TSqlFile::TSqlFile(const QString &path, bool wal)
{
    // The earlier database and its WAL, shared-memory and rollback-journal files are removed so no
    // leftover of a previous run is read together with the new file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    QDir().mkpath(QFileInfo(path).path());
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &FDb,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // sqlite3_open_v2 can hand back a handle even on failure, so its message is read before the
    // handle is closed.
    if (rc != SQLITE_OK) {
        const std::string message = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
        sqlite3_close(FDb);
        FDb = nullptr;
        throw std::runtime_error("cannot create " + path.toStdString() + ": " + message);
    }
    // A fixture needs no durability; each write waiting for the disk would
    // make a large library take minutes.
    Exec(QStringLiteral("PRAGMA synchronous=OFF;"));
    if (wal) {
        // With automatic checkpoints off and no checkpoint on close, a WAL fixture keeps its
        // written rows in the -wal file next to the main one after Close.
        Exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
}

TSqlFile::~TSqlFile()
{
    Close();
}

void TSqlFile::Close()
{
    // Cached statements are finalized first, because sqlite3_close_v2 only defers the close while
    // any remain. After the list is cleared, a second Close from the destructor has nothing to
    // finalize and gets a null handle.
    for (sqlite3_stmt *statement : std::as_const(FStatements))
        sqlite3_finalize(statement);
    FStatements.clear();
    sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void TSqlFile::Exec(const QString &sql)
{
    char *error = nullptr;
    // sqlite3_exec runs every semicolon-separated statement in the text, and the schema functions
    // rely on this.
    const int rc = sqlite3_exec(FDb, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw std::runtime_error(message + " in: " + sql.toStdString());
    }
}

void TSqlFile::Insert(const char *sql, const QVariantList &values)
{
    // Prepared once per text: a benchmark library has many thousand rows.
    sqlite3_stmt *statement = FStatements.value(sql);
    if (!statement) {
        Check(FDb, sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr), sql);
        FStatements.insert(sql, statement);
    }
    // Resetting and clearing the bindings starts each row fresh: parameters past the end of values
    // are bound to NULL instead of keeping the previous row's values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    int rc = SQLITE_OK;
    // values[i] binds ?(i + 1); a number used twice in the SQL, like ?2 in the item insert, takes
    // the same value at both places.
    for (int i = 0; i < values.size() && rc == SQLITE_OK; ++i) {
        const QVariant &value = values[i];
        // Invalid and null variants become NULL. Texts are bound as UTF-8 and byte arrays as blobs
        // with SQLITE_TRANSIENT, because the local QByteArray dies at the end of its branch. Bools
        // and other integers fall through to int64.
        if (!value.isValid() || value.isNull()) {
            rc = sqlite3_bind_null(statement, i + 1);
        } else if (value.typeId() == QMetaType::QString) {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text(statement, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            rc = sqlite3_bind_blob(statement, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        } else if (value.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(statement, i + 1, value.toDouble());
        } else {
            rc = sqlite3_bind_int64(statement, i + 1, value.toLongLong());
        }
    }
    // The step runs only when every bind succeeded; Check throws for either a failed bind or a
    // failed step.
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    Check(FDb, rc, sql);
}

// Stores eight little-endian bytes per pid, in list order, so pid 1 gives 01 followed by seven
// zero bytes; an empty list gives an empty blob.
QByteArray PidBlob(const QList<qint64> &pids)
{
    QByteArray blob(pids.size() * 8, '\0');
    for (int i = 0; i < pids.size(); ++i)
        qToLittleEndian<qint64>(pids[i], blob.data() + i * 8);
    return blob;
}

void CreateMediaLibrarySchema(TSqlFile &db)
{
    // Real devices have many more tables and columns; these are the ones the
    // reader names and a few it meets without reading.
    db.Exec(QStringLiteral(
        "CREATE TABLE db_info (db_pid INTEGER, primary_container_pid INTEGER, media_folder_url TEXT,"
        " audio_language INTEGER, bib BLOB);"
        "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER, item_artist_pid INTEGER,"
        " album_pid INTEGER, album_artist_pid INTEGER, genre_id INTEGER, base_location_id INTEGER,"
        " in_my_library INTEGER, date_downloaded INTEGER);"
        "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, sort_title TEXT, location TEXT,"
        " file_size INTEGER, total_time_ms INTEGER, year INTEGER, integrity BLOB);"
        "CREATE TABLE item_stats (item_pid INTEGER PRIMARY KEY, play_count_user INTEGER,"
        " play_count_recent INTEGER, skip_count_user INTEGER, user_rating INTEGER, date_played INTEGER);"
        "CREATE TABLE genre (genre_id INTEGER, genre TEXT, grouping_key BLOB);"
        "CREATE TABLE album (album_pid INTEGER, album TEXT, sort_album TEXT, album_year INTEGER);"
        "CREATE TABLE item_artist (item_artist_pid INTEGER, item_artist TEXT, sort_item_artist TEXT);"
        "CREATE TABLE base_location (base_location_id INTEGER, path TEXT);"
        "CREATE TABLE container (container_pid INTEGER, distinguished_kind INTEGER, date_created INTEGER,"
        " name TEXT, smart_is_dynamic INTEGER, smart_is_filtered INTEGER, smart_limit_kind INTEGER,"
        " smart_criteria BLOB, is_hidden INTEGER);"
        "CREATE TABLE container_items (container_pid INTEGER, item_pid_data BLOB, item_pid_data_count INTEGER);"));
}

// Writes the single-file library in one transaction. It adds db_info with the master pid, then for
// each track the artist, album, genre and folder rows the first time each text appears, followed
// by its item, item_extra and item_stats rows. Last come the master container and each playlist
// with its member blob.
void WriteMediaLibrary(const QString &path, const TLibContent &content, bool wal)
{
    TSqlFile db(path, wal);
    CreateMediaLibrarySchema(db);
    db.Exec(QStringLiteral("BEGIN"));
    db.Insert("INSERT INTO db_info VALUES (?1, ?2, ?3, 0, NULL)",
              {qint64(77), content.MasterPid, QStringLiteral("iTunes_Control/Music")});
    // Each kind has its own id range: the first artist is 100, the first album 200, the first
    // genre 1 and the first folder 3840.
    TIdMap artists(100), albums(200), genres(1), folders(3840);
    bool isNew = false;
    for (const TLibTrack &track : content.Tracks) {
        const qint64 artist = artists.Id(track.Artist, isNew);
        if (isNew)
            db.Insert("INSERT INTO item_artist VALUES (?1, ?2, ?2)", {artist, track.Artist});
        const qint64 album = albums.Id(track.Album, isNew);
        if (isNew)
            db.Insert("INSERT INTO album VALUES (?1, ?2, ?2, 2001)", {album, track.Album});
        const qint64 genre = genres.Id(track.Genre, isNew);
        if (isNew)
            db.Insert("INSERT INTO genre VALUES (?1, ?2, x'00')", {genre, track.Genre});
        const qint64 folder = folders.Id(track.Folder, isNew);
        if (isNew)
            db.Insert("INSERT INTO base_location VALUES (?1, ?2)", {folder, track.Folder});
        // ?2 fills both item_artist_pid and album_artist_pid, so each track's album artist is its
        // own artist; media_type is always 8.
        db.Insert("INSERT INTO item VALUES (?1, 8, ?2, ?3, ?2, ?4, ?5, 1, 0)", {track.Pid, artist, album, genre, folder});
        db.Insert("INSERT INTO item_extra VALUES (?1, ?2, ?2, ?3, ?4, ?5, 2001, x'0102')",
                  {track.Pid, track.Title, track.File, track.Size, qint64(track.DurationMs)});
        db.Insert("INSERT INTO item_stats VALUES (?1, ?2, 0, 0, ?3, 0)",
                  {track.Pid, qint64(track.PlayCount), qint64(track.Rating)});
    }
    db.Insert("INSERT INTO container VALUES (?1, 0, 0, ?2, 0, 0, 0, NULL, 0)", {content.MasterPid, content.MasterName});
    for (const TLibPlaylist &playlist : content.Playlists) {
        // Voice-memo playlists get distinguished_kind 17 and others 0; ?4 sets smart_is_dynamic
        // and smart_is_filtered together, to 1 for smart playlists.
        db.Insert("INSERT INTO container VALUES (?1, ?2, 0, ?3, ?4, ?4, 0, NULL, 0)",
                  {playlist.Pid, qint64(playlist.VoiceMemos ? 17 : 0), playlist.Name, qint64(playlist.Smart ? 1 : 0)});
        // Members go in as one pid blob plus its count, in member order.
        db.Insert("INSERT INTO container_items VALUES (?1, ?2, ?3)",
                  {playlist.Pid, PidBlob(playlist.Members), qint64(playlist.Members.size())});
    }
    db.Exec(QStringLiteral("COMMIT"));
}

void CreateLibraryItdbSchema(TSqlFile &db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE db_info (pid INTEGER, primary_container_pid INTEGER, media_folder_url TEXT,"
        " audio_language INTEGER, subtitle_language INTEGER);"
        "CREATE TABLE genre_map (id INTEGER PRIMARY KEY, genre TEXT, genre_order INTEGER);"
        "CREATE TABLE item (pid INTEGER PRIMARY KEY, media_kind INTEGER, date_modified INTEGER, year INTEGER,"
        " is_compilation INTEGER, title TEXT, artist TEXT, album TEXT, album_artist TEXT, genre_id INTEGER,"
        " total_time_ms INTEGER, track_number INTEGER, sort_title TEXT);"
        "CREATE TABLE container (pid INTEGER, distinguished_kind INTEGER, date_created INTEGER, name TEXT,"
        " media_kinds INTEGER, is_hidden INTEGER, smart_criteria BLOB);"
        "CREATE TABLE item_to_container (item_pid INTEGER, container_pid INTEGER, physical_order INTEGER,"
        " shuffle_order INTEGER);"
        "CREATE INDEX item_to_container_container ON item_to_container (container_pid, physical_order);"));
}

void CreateLocationsItdbSchema(TSqlFile &db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE base_location (id INTEGER, path TEXT);"
        "CREATE TABLE location (item_pid INTEGER, sub_id INTEGER, base_location_id INTEGER,"
        " location_type INTEGER, location TEXT, extension INTEGER, kind_id INTEGER, date_created INTEGER,"
        " file_size INTEGER, file_creator INTEGER);"));
}

void CreateDynamicItdbSchema(TSqlFile &db)
{
    db.Exec(QStringLiteral(
        "CREATE TABLE item_stats (item_pid INTEGER PRIMARY KEY, has_been_played INTEGER, date_played INTEGER,"
        " play_count_user INTEGER, play_count_recent INTEGER, user_rating INTEGER, skip_count_user INTEGER);"));
}

// Writes the three .itdb files in turn. Each TSqlFile lives in its own block, so one file is
// closed before the next is created. Ids here are counted separately from the media library's:
// genres and folders both start at 1.
void WriteItlpSet(const QString &folder, const TLibContent &content)
{
    QDir().mkpath(folder);
    {
        TSqlFile db(folder + QStringLiteral("/Library.itdb"));
        CreateLibraryItdbSchema(db);
        db.Exec(QStringLiteral("BEGIN"));
        db.Insert("INSERT INTO db_info VALUES (5, ?1, 'iPod_Control/Music', 0, 0)", {content.MasterPid});
        TIdMap genres(1);
        bool isNew = false;
        for (const TLibTrack &track : content.Tracks) {
            // An empty genre keeps id 0 and adds no genre_map row; a named genre's genre_order
            // equals its id.
            qint64 genre = 0; // no genre
            if (!track.Genre.isEmpty()) {
                genre = genres.Id(track.Genre, isNew);
                if (isNew)
                    db.Insert("INSERT INTO genre_map VALUES (?1, ?2, ?1)", {genre, track.Genre});
            }
            db.Insert("INSERT INTO item VALUES (?1, 1, 0, 2001, 0, ?2, ?3, ?4, ?3, ?5, ?6, 1, ?2)",
                      {track.Pid, track.Title, track.Artist, track.Album, genre, qint64(track.DurationMs)});
        }
        db.Insert("INSERT INTO container VALUES (?1, 0, 0, ?2, 1, 0, NULL)", {content.MasterPid, content.MasterName});
        for (const TLibPlaylist &playlist : content.Playlists) {
            // media_kinds is 0 for smart playlists and 1 otherwise; the master container above
            // always gets 1.
            db.Insert("INSERT INTO container VALUES (?1, 0, 0, ?2, ?3, 0, NULL)",
                      {playlist.Pid, playlist.Name, qint64(playlist.Smart ? 0 : 1)});
            // physical_order and shuffle_order are both the member's index, so a playlist of three
            // members gets 0, 1 and 2.
            for (int i = 0; i < playlist.Members.size(); ++i)
                db.Insert("INSERT INTO item_to_container VALUES (?1, ?2, ?3, ?3)",
                          {playlist.Members[i], playlist.Pid, qint64(i)});
        }
        db.Exec(QStringLiteral("COMMIT"));
    }
    {
        TSqlFile db(folder + QStringLiteral("/Locations.itdb"));
        CreateLocationsItdbSchema(db);
        db.Exec(QStringLiteral("BEGIN"));
        TIdMap folders(1);
        bool isNew = false;
        for (const TLibTrack &track : content.Tracks) {
            const qint64 base = folders.Id(track.Folder, isNew);
            if (isNew)
                db.Insert("INSERT INTO base_location VALUES (?1, ?2)", {base, track.Folder});
            db.Insert("INSERT INTO location VALUES (?1, 0, ?2, 1, ?3, 0, 1, 0, ?4, 0)",
                      {track.Pid, base, track.File, track.Size});
        }
        db.Exec(QStringLiteral("COMMIT"));
    }
    {
        TSqlFile db(folder + QStringLiteral("/Dynamic.itdb"));
        CreateDynamicItdbSchema(db);
        db.Exec(QStringLiteral("BEGIN"));
        // has_been_played is 1 exactly when PlayCount is above zero.
        for (const TLibTrack &track : content.Tracks)
            db.Insert("INSERT INTO item_stats VALUES (?1, ?2, 0, ?3, 0, ?4, 0)",
                      {track.Pid, qint64(track.PlayCount > 0 ? 1 : 0), qint64(track.PlayCount), qint64(track.Rating)});
        db.Exec(QStringLiteral("COMMIT"));
    }
}

} // namespace velmora::fixtures
