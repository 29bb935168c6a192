#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::fixtures {

// A fresh SQLite file written with the bare C library, so a test can lay out
// any row it needs, also ones a device would never write. Every failure
// throws std::runtime_error with SQLite's message.
class TSqlFile {
public:
    // Removes whatever lies at path (with its "-wal" and "-shm") and creates
    // an empty database. wal: the file is in write-ahead mode and what is
    // written stays in the "-wal" beside it, not checkpointed into the file,
    // as on a device that is still using it.
    explicit TSqlFile(const QString &path, bool wal = false);
    ~TSqlFile();
    TSqlFile(const TSqlFile &) = delete;
    TSqlFile &operator=(const TSqlFile &) = delete;

    void Exec(const QString &sql);
    // One statement with ?1, ?2 ... bound to the values: an invalid QVariant
    // is NULL, integers, texts and byte arrays as they are.
    void Insert(const char *sql, const QVariantList &values);
    void Close();
    sqlite3 *Handle() const { return FDb; }

private:
    sqlite3 *FDb = nullptr;
    QHash<const char *, sqlite3_stmt *> FStatements;
};

// The member pids of a playlist as MediaLibrary.sqlitedb stores them:
// 8 bytes little-endian each, one after another.
QByteArray PidBlob(const QList<qint64> &pids);

// A music library as both SQLite forms describe it.
struct TLibTrack {
    qint64 Pid = 0;
    QString Title, Artist, Album, Genre;
    QString Folder;     // base folder on the device, such as iPod_Control/Music/F00
    QString File;       // file name inside it
    qint64 Size = 0;
    qint32 DurationMs = 0;
    qint32 PlayCount = 0;
    quint8 Rating = 0;
};

struct TLibPlaylist {
    qint64 Pid = 0;
    QString Name;
    QList<qint64> Members;
    bool Smart = false;
    bool VoiceMemos = false; // distinguished kind 17 in MediaLibrary.sqlitedb
};

struct TLibContent {
    qint64 MasterPid = 1;
    QString MasterName = QStringLiteral("Library");
    QList<TLibTrack> Tracks;
    QList<TLibPlaylist> Playlists; // besides the master playlist
};

// The tables and columns of MediaLibrary.sqlitedb the reader names, plus
// columns real devices have that it does not read.
void CreateMediaLibrarySchema(TSqlFile &db);
void WriteMediaLibrary(const QString &path, const TLibContent &content, bool wal = false);

// The tables of Library.itdb, Locations.itdb and Dynamic.itdb, with the
// columns the readers name and some they do not.
void CreateLibraryItdbSchema(TSqlFile &db);
void CreateLocationsItdbSchema(TSqlFile &db);
void CreateDynamicItdbSchema(TSqlFile &db);
// The three files in folder (an "iTunes Library.itlp" folder).
void WriteItlpSet(const QString &folder, const TLibContent &content);

} // namespace velmora::fixtures
