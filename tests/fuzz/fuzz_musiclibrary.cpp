// libFuzzer target: any bytes as one of the music library sources that are
// not the iTunesDB. The first byte picks the reader, the rest is the file:
//   0 MediaLibrary.sqlitedb, 1 Library.itdb, 2 Locations.itdb,
//   3 Dynamic.itdb, 4 Ringtones.plist (XML), 5 Books.plist (XML).
// A reader may throw TSqliteError (the loading order catches it); it must
// not crash, must release the file, and must leave the model consistent.
#include "musicdb.h"
#include "sqlitedb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace velmora;

namespace {

// Tracks the location and statistics readers look up, with the pids of the
// sample databases (1000 on) and small ones.
void AddKnownTracks(TIpodMusicDb &db)
{
    for (qint64 pid : {1, 2, 3, 7, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011})
        db.Tracks.Add().TrackId = pid;
}

void CheckModel(const TIpodMusicDb &db)
{
    if (db.Tracks.CheckedCount < 0 || db.Tracks.CheckedCount > db.Tracks.Count())
        std::abort();
    for (int i = 0; i < db.Playlists.Count(); ++i)
        if (db.Playlists.GetItem(i).TrackCount != qint32(db.Playlists.GetItem(i).TrackIds.size()))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString path = QDir::tempPath() + QStringLiteral("/velmora-fuzz-%1.db").arg(::getpid());
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char *>(data) + 1, qint64(size - 1));
    }

    TIpodMusicDb db(nullptr); // no device: the file is a local copy
    try {
        switch (data[0] % 6) {
        case 0: db.ReadMediaLibrary(path); break;
        case 1: db.ReadLibraryItdb(path); break;
        case 2: AddKnownTracks(db); db.ReadLocationsItdb(path); break;
        case 3: AddKnownTracks(db); db.ReadDynamicItdb(path); break;
        case 4: db.ReadRingtonesList(path); break;
        default: db.ReadBooksList(path); break;
        }
    } catch (const TSqliteError &) {
        // a damaged database: the attempt fails, as the loading order expects
    }
    CheckModel(db);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    return 0;
}
