// libFuzzer target: any bytes as an iTunesDB (first byte even) or an
// iTunesCDB (first byte odd). The reader must end, keep inside the buffer
// and not crash, whatever the lengths and counts say.
#include "ipoddevice.h"
#include "musicdb.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TIpodDevice device(nullptr, nullptr, nullptr);
    if (size == 0)
        return 0;
    const bool compressed = data[0] & 1;
    QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    TIpodMusicDb db(&device);
    db.ParseITunesDb(stream, compressed);
    for (int i = 0; i < db.Playlists.Count(); ++i)
        for (qint64 id : db.Playlists.GetItem(i).TrackIds)
            db.Tracks.IndexOfTrackId(id);
    return 0;
}
