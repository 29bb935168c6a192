// libFuzzer target: any bytes as the XML property list of the device's
// ringtones (first byte even) or books (odd), as the device layer hands it
// over. The readers must end and not crash whatever the nesting says.
#include "ipoddevice.h"
#include "musicdb.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TIpodDevice device(nullptr, nullptr, nullptr);
    static QTemporaryDir folder;
    if (size == 0 || !folder.isValid())
        return 0;
    const QString file = folder.filePath(QStringLiteral("list.plist"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        out.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    TIpodMusicDb db(&device);
    if (data[0] & 1)
        db.ReadBooksList(file);
    else
        db.ReadRingtonesList(file);
    return 0;
}
