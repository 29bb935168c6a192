#pragma once

#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"

#include <QTemporaryDir>

#include <memory>

namespace velmora::test {

// A temporary folder with an iPod folder in it, served as a mounted iPod,
// and a device object connected to it with an empty log.
struct TTestIpod {
    TTestIpod()
    {
        Root = Temp.filePath(QStringLiteral("IPOD"));
        MakeIpodFolder(Root);
        Volumes.Mount(Root, true, false);
        Device = std::make_unique<TIpodDevice>(nullptr, nullptr, &Volumes);
        Connected = Device->ScanDrives();
        Device->ErrorLog.clear();
    }

    QTemporaryDir Temp;
    QString Root;
    TFakeVolumeSource Volumes;
    std::unique_ptr<TIpodDevice> Device; // goes before the volumes it listens to
    bool Connected = false;
};

} // namespace velmora::test
