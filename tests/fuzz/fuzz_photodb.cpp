// libFuzzer target: any bytes as a Photo Database. The reader must end, stay
// inside the buffer, and leave every album entry naming a loaded picture.
#include "photodb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    TIpodPhotoDb db(nullptr, false);
    db.ParsePhotoDatabase(file);
    for (int a = 0; a < db.Albums.Count(); ++a) {
        const TPhotoAlbumItem &album = db.Albums.GetItem(a);
        if (album.Count != qint32(album.Indices.size()))
            std::abort();
        for (int index : album.Indices)
            if (index < 0 || index >= db.Photos.Count())
                std::abort();
    }
    return 0;
}
