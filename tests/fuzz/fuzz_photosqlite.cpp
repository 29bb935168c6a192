// libFuzzer target: any bytes as the photo store "Photos.sqlite". The reader
// must end, raise at most an error of the database layer, and leave every
// album entry naming a loaded picture.
#include "photodb.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Photos.sqlite"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    TIpodPhotoDb db(nullptr, false);
    try {
        db.LoadPhotosSqlite(path);
    } catch (const std::exception &) {
        return 0; // a store that is no photo store: the loader falls back
    }
    for (int a = 0; a < db.Albums.Count(); ++a) {
        const TPhotoAlbumItem &album = db.Albums.GetItem(a);
        if (album.Count != qint32(album.Indices.size()))
            std::abort();
        for (int index : album.Indices)
            if (index < 0 || index >= db.Photos.Count() || db.Photos.GetItem(index).AlbumIndex < 0
                || db.Photos.GetItem(index).AlbumIndex >= db.Albums.Count())
                std::abort();
    }
    return 0;
}
