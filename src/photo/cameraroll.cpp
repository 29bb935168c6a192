// The camera roll: the picture files of the device's camera folder.
#include "photodb.h"

#include "ipoddevice.h"

#include <QStringList>

namespace velmora {

int TIpodPhotoDb::LoadCameraRoll()
{
    QStringList files;
    const int count = Device->ListCameraRoll(files);
    for (const QString &path : files) {
        TCamPhotoItem &item = CameraPhotos.Add();
        item.Checked = false;
        item.Path = path;
        // Device paths use '/', local paths of a mounted drive may use either.
        const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        item.FileName = path.mid(cut + 1);
    }
    CameraPhotos.CameraFolder = Device->DcimPath();
    return count;
}

} // namespace velmora
