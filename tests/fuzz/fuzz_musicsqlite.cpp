// libFuzzer target: any bytes as one of the SQLite music databases of iOS
// devices and later iPods (the first byte picks MediaLibrary.sqlitedb,
// Library.itdb, Locations.itdb or Dynamic.itdb). The readers open the file
// read-only and immutable, as on a mounted iPod; a damaged database may
// throw TSqliteError, never crash or hang.
#include "ipoddevice.h"
#include "musicdb.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <exception>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TIpodDevice device(nullptr, nullptr, nullptr);
    static QTemporaryDir folder;
    if (size == 0 || !folder.isValid())
        return 0;
    const QString file = folder.filePath(QStringLiteral("library.sqlite"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    TIpodMusicDb db(&device);
    try {
        switch (data[0] % 4) {
        case 0: db.ReadMediaLibrary(file); break;
        case 1: db.ReadLibraryItdb(file); break;
        case 2:
            // Locations and play data name tracks Library.itdb added.
            db.Tracks.Add().TrackId = 1;
            db.ReadLocationsItdb(file);
            break;
        default:
            db.Tracks.Add().TrackId = 1;
            db.ReadDynamicItdb(file);
            break;
        }
    } catch (const std::exception &) {
        // A damaged database is reported by an exception; that is the point.
    }
    for (int i = 0; i < db.Playlists.Count(); ++i)
        for (qint64 id : db.Playlists.GetItem(i).TrackIds)
            db.Tracks.IndexOfTrackId(id);
    return 0;
}
