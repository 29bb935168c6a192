// Detection of a mounted iPod, arrival and removal, the held volume handle,
// the device name and the log.
#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "ioshelper.h"
#include "mobiledevice.h"
#include "mounttable.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {
struct TReports {
    QList<bool> States;
    TIpodDevice::TConnectionHandler Handler()
    {
        // The lambda keeps a pointer to this TReports, so the reports object must outlive every
        // device given the handler. Each test declares it before the device, so it is destroyed
        // after the device.
        return [this](QObject *, bool connected) { States << connected; };
    }
};

// Reads the /proc/self/fd link to find what an open descriptor refers to. For a closed descriptor
// the link is gone and QFileInfo gives an empty string. If the number was reused, the link names
// some other file. In both cases the result differs from the mount point, which is what the checks
// after a loss rely on.
QString HandleTarget(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}
} // namespace

class TestDeviceSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any TIpodDevice in this file is built, so every constructor below sees the
    // emptied variable.
    void initTestCase()
    {
        // This computer has no mobile-device library, as far as this test
        // executable can tell: only mounted iPods are served.
        qputenv(kMobileDeviceFoldersVariable, "");
    }

    void init()
    {
        // init runs before each test function. Replacing the pointer destroys the previous
        // QTemporaryDir, which removes its folder, so no test sees another test's volumes.
        FRoot = std::make_unique<QTemporaryDir>();
        FIpodA = FRoot->filePath(QStringLiteral("IPOD_A"));
        FIpodB = FRoot->filePath(QStringLiteral("IPOD_B"));
        FStick = FRoot->filePath(QStringLiteral("STICK"));
        // IPOD_A and IPOD_B get the iPod folder layout. STICK stays a bare folder: it stands for a
        // removable volume that must be passed over.
        MakeIpodFolder(FIpodA);
        MakeIpodFolder(FIpodB);
        QDir().mkpath(FStick);
    }

    void withoutTheMobileLibraryOnlyMountedIpodsAreServed()
    {
        TFakeVolumeSource volumes;
        // The second argument is the removable flag, as the data-driven scan test shows by passing
        // ipodRemovable there.
        volumes.Mount(FIpodA, true, false);
        TReports reports;
        TIpodDevice device(reports.Handler(), nullptr, &volumes);
        // The library is already missing at construction. The log holds exactly the one line, and
        // an iOS helper object exists all the same.
        QVERIFY(device.ITunesMissing);
        QCOMPARE(device.ErrorLog, QStringLiteral("\r\nCannot load the iTunes Dll, requires iTunes 9 or later."));
        QCOMPARE(CurrentIosHelper != nullptr, true);
        QVERIFY(!LoadMobileDeviceLibrary());

        // A mounted iPod is found and reported once, even with no mobile-device library.
        QVERIFY(device.ScanDrives());
        QCOMPARE(reports.States, QList<bool>{true});
        QCOMPARE(device.DriveRoot, FIpodA);
        // The database is written only after the scan. ReadDeviceFile therefore reads the live
        // file below DriveRoot, through the mount point.
        WriteFile(FIpodA + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), "mhbd");
        TMemoryStream stream;
        QVERIFY(device.ReadDeviceFile(QStringLiteral("/iPod_Control/iTunes/iTunesDB"), stream));
    }

    void scanFindsTheFirstIpodInMountPointOrder_data()
    {
        QTest::addColumn<bool>("ipodRemovable");
        QTest::addColumn<QString>("controlName");
        QTest::addColumn<bool>("found");
        // The rows cover folder names in either letter case being accepted, a fixed disk being
        // refused even with the folders, and a removable volume without them being refused.
        QTest::addRow("removable volume with the iPod folders") << true << "iPod_Control" << true;
        QTest::addRow("folder names in other letter case") << true << "IPOD_CONTROL" << true;
        QTest::addRow("fixed disk holding the same folders") << false << "iPod_Control" << false;
        QTest::addRow("removable volume without them") << true << "" << false;
    }

    void scanFindsTheFirstIpodInMountPointOrder()
    {
        QFETCH(bool, ipodRemovable);
        QFETCH(QString, controlName);
        QFETCH(bool, found);
        // The name X sorts after STICK, and the stick is mounted first, so the scan meets the
        // stick before the candidate and has to skip it.
        const QString ipod = FRoot->filePath(QStringLiteral("X"));
        QDir().mkpath(ipod);
        // An empty controlName leaves X as a bare folder: the row for a removable volume without
        // the iPod folders.
        if (!controlName.isEmpty())
            MakeIpodFolder(ipod, controlName);
        TFakeVolumeSource volumes;
        volumes.Mount(FStick, true, false);
        volumes.Mount(ipod, ipodRemovable, false);
        TReports reports;
        TIpodDevice device(reports.Handler(), nullptr, &volumes);

        // The scan's result, IsConnected, DriveRoot and the reports must all agree. On failure the
        // root stays empty and nothing is reported.
        QCOMPARE(device.ScanDrives(), found);
        QCOMPARE(device.IsConnected, found);
        QCOMPARE(device.DriveRoot, found ? ipod : QString());
        QCOMPARE(reports.States, found ? QList<bool>{true} : QList<bool>{});
    }

    void arrivalRemovalAndTheHeldHandle()
    {
        TFakeVolumeSource volumes;
        TReports reports;
        TIpodDevice device(reports.Handler(), nullptr, &volumes);
        // An empty volume source gives a failed scan and no report.
        QVERIFY(!device.ScanDrives());

        // Each Mount notifies the device at once. The reports are therefore checked with no wait,
        // unlike the mount-table source at the end of this file.
        volumes.Mount(FStick);
        QCOMPARE(reports.States, QList<bool>{});

        volumes.Mount(FIpodA);
        QCOMPARE(reports.States, QList<bool>{true});
        QCOMPARE(device.DriveRoot, FIpodA);
        // While connected a handle stays open on the mount point, so the
        // kernel refuses to unmount the volume.
        QVERIFY(device.NotifyHandle >= 0);
        // The temporary root may lie below a symbolic link, and the /proc link shows the resolved
        // path, so the comparison uses the canonical path.
        QCOMPARE(HandleTarget(device.NotifyHandle), QFileInfo(FIpodA).canonicalFilePath());

        volumes.Mount(FIpodB); // a second iPod is ignored
        volumes.Unmount(FStick); // so is another volume's removal
        QCOMPARE(reports.States, QList<bool>{true});
        QCOMPARE(device.DriveRoot, FIpodA);

        // The descriptor number and the string's data pointer are kept. After the loss they show
        // that the handle was closed and that the root string was neither reassigned nor detached.
        const int handle = device.NotifyHandle;
        const QChar *rootText = device.DriveRoot.constData();
        volumes.Unmount(FIpodA);
        QCOMPARE(reports.States, (QList<bool>{true, false}));
        QVERIFY(!device.IsConnected);
        QCOMPARE(device.NotifyHandle, -1);
        // The old number no longer refers to the iPod's mount point.
        QVERIFY(HandleTarget(handle) != QFileInfo(FIpodA).canonicalFilePath());
        QVERIFY(device.ErrorLog.endsWith(QStringLiteral("\r\n[!]: Lost iPod, please connect iPod to try again")));
        // A transfer's copy thread may still read the root: the loss leaves
        // the text itself untouched.
        QCOMPARE(device.DriveRoot, FIpodA);
        QCOMPARE(device.DriveRoot.constData(), rootText);

        // Until the owner replaces the object, only the same iPod coming back
        // at the same place is taken up again, without touching the root.
        volumes.Unmount(FIpodB);
        // A different iPod arriving after the loss is not taken up: no new report.
        volumes.Mount(FIpodB);
        QCOMPARE(reports.States, (QList<bool>{true, false}));
        // The same iPod at the same mount point is taken up again. It is reported as an arrival,
        // and it reuses the root text kept from before.
        volumes.Mount(FIpodA);
        QCOMPARE(reports.States, (QList<bool>{true, false, true}));
        QVERIFY(device.IsConnected);
        QCOMPARE(device.DriveRoot.constData(), rootText);
    }

    void namedFolderNeedsNoWatchAndNoTemporaryFolder()
    {
        // velmora-cli --device-root reads one folder and ends: no watch on
        // folders or on the mount table, no temporary folder, no
        // mobile-device library.
        const auto watches = [] {
            int count = 0;
            // Counts the open descriptors that are inotify instances (their link text contains
            // "inotify") or the open mount table. These are the two kinds of watch a watching
            // source holds.
            for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
                const QString target = fd.symLinkTarget();
                count += target.contains(QLatin1String("inotify")) || target.endsWith(QLatin1String("/mountinfo"));
            }
            return count;
        };
        const int before = watches();
        {
            // The inner scope destroys the mount-table source before the next count. The equal
            // count afterwards shows that it releases its watches.
            TMountTableSource table({FIpodA});
            QVERIFY(watches() > before); // what the named-folder source leaves out
        }
        QCOMPARE(watches(), before);
        // The named folder is given with a trailing slash, yet DriveRoot is compared without one
        // below.
        TNamedFolderSource volumes({FIpodA + u'/'});
        // No connection handler is given: this scope reports to no one.
        TIpodDevice device(nullptr, nullptr, &volumes, TIpodDevice::TScope::NamedFolder);
        QVERIFY(device.ScanDrive(FIpodA));
        QCOMPARE(device.DriveRoot, FIpodA);
        QCOMPARE(watches(), before);
        // With the NamedFolder scope no private temporary folder is made. The library counts as
        // missing, yet unlike the default scope nothing is written to the log.
        QVERIFY(device.TempFile.isEmpty());
        QVERIFY(device.ITunesMissing);
        QCOMPARE(device.ErrorLog, QString());
        QVERIFY(device.DeviceDirExists(QStringLiteral("/iPod_Control/iTunes")));
    }

    void destructionReleasesTheHandleAndTheTemporaryFolder()
    {
        TFakeVolumeSource volumes;
        volumes.Mount(FIpodA, true, false);
        int handle = -1;
        QString tempFolder;
        {
            TIpodDevice device(nullptr, nullptr, &volumes);
            QVERIFY(device.ScanDrives());
            handle = device.NotifyHandle;
            QVERIFY(!device.TempFile.isEmpty());
            // The folder around TempFile is kept, since that folder must vanish on destruction,
            // not just the file.
            tempFolder = QFileInfo(device.TempFile).path();
            QVERIFY(QFileInfo(tempFolder).fileName().startsWith(QStringLiteral("~ip")));
            // Private to the user: no other account can plant or read a copy.
            QCOMPARE(QFileInfo(tempFolder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                            | QFile::WriteOther),
                     QFile::Permissions());
            // Gives the folder content, so destruction has to remove a non-empty folder.
            WriteFile(device.TempFile, "copied database");
        }
        // Both the temporary folder and the mount-point handle are gone once the device object is
        // destroyed.
        QVERIFY(!QFileInfo::exists(tempFolder));
        QVERIFY(HandleTarget(handle) != QFileInfo(FIpodA).canonicalFilePath());
    }

    void deviceName_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("shown");
        // The name is "iPod" until one is set. Only the first name set is kept, and later calls
        // change nothing.
        QTest::addRow("none read") << QStringList{} << "iPod";
        QTest::addRow("first name from the database") << QStringList{"Anna's iPod"} << "Anna's iPod";
        QTest::addRow("a second name is ignored") << QStringList{"Anna's iPod", "Other"} << "Anna's iPod";
    }

    void deviceName()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, shown);
        TFakeVolumeSource volumes;
        TIpodDevice device(nullptr, nullptr, &volumes);
        // The default name, checked before any SetDeviceName call.
        QCOMPARE(device.GetDeviceName(), QStringLiteral("iPod"));
        for (const QString &name : names)
            device.SetDeviceName(name);
        QCOMPARE(device.GetDeviceName(), shown);
    }

    void iosNoticeWhileAnIpodIsMountedChangesNothing()
    {
        TFakeVolumeSource volumes;
        volumes.Mount(FIpodA, true, false);
        TReports reports;
        TIpodDevice device(reports.Handler(), nullptr, &volumes);
        QVERIFY(device.ScanDrives());
        // An iOS arrival notice while a mounted iPod is served neither switches the device to iOS
        // nor adds a report.
        device.OnIosConnection(nullptr, true);
        QVERIFY(!device.IsIosDevice);
        QCOMPARE(reports.States, QList<bool>{true});
    }

    void mountTableParsing()
    {
        const QByteArray table =
            "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
            "30 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
            "41 30 8:17 / /media/anna/ANNA\\040IPOD rw,nosuid - vfat /dev/sdb1 rw\n"
            "42 30 0:50 / /run/media/bob/IPOD rw - vfat /dev/sdc1 rw\n"
            "43 30 0:51 / /media/anna/ANNA\\040IPOD rw - vfat /dev/sdd1 rw\n";
        const QList<TVolume> volumes = TMountTableSource::ParseMountInfo(table);
        QStringList points;
        for (const TVolume &volume : volumes)
            points << volume.MountPoint;
        // The result is sorted by mount point and the escaped blank is decoded. The two mounts on
        // the same point collapse into one entry, leaving four volumes from five lines.
        QCOMPARE(points, (QStringList{"/", "/media/anna/ANNA IPOD", "/proc", "/run/media/bob/IPOD"}));
        // The later mount on the same point hides the earlier one.
        QCOMPARE(volumes.at(1).DeviceId, QStringLiteral("0:51"));
        // Here the entries below /media and /run/media come out removable, and /proc does not.
        QVERIFY(volumes.at(1).Removable);
        QVERIFY(volumes.at(3).Removable);
        QVERIFY(!volumes.at(2).Removable);
        QCOMPARE(volumes.at(1).FsType, QStringLiteral("vfat"));
        QCOMPARE(volumes.at(2).FsType, QStringLiteral("proc"));
    }

    void mountPointEscapes_data()
    {
        QTest::addColumn<QByteArray>("field"); // as the kernel writes it
        QTest::addColumn<QString>("mountPoint");
        QTest::addRow("blank inside") << QByteArray("/media/anna/ANNA\\040IPOD") << "/media/anna/ANNA IPOD";
        QTest::addRow("label ending in a blank") << QByteArray("/media/anna/IPOD\\040") << "/media/anna/IPOD ";
        QTest::addRow("two blanks at the end") << QByteArray("/media/anna/IPOD\\040\\040") << "/media/anna/IPOD  ";
        QTest::addRow("tab, line break and backslash")
            << QByteArray("/media/anna/A\\011B\\012C\\134D") << "/media/anna/A\tB\nC\\D";
        // The decoded backslash is followed by the literal text 040. Decoding is a single pass, so
        // the escape is not read a second time.
        QTest::addRow("an escaped backslash is not read again")
            << QByteArray("/media/anna/A\\134040") << "/media/anna/A\\040";
        // The octal escapes give raw bytes, and the mount point is built from those bytes as
        // UTF-8.
        QTest::addRow("UTF-8 bytes") << QByteArray("/media/anna/\\303\\211T\\303\\211") << "/media/anna/ÉTÉ";
    }

    // The kernel writes blanks, tabs, line breaks and backslashes of a mount
    // point as three octal digits; a volume label may end in a blank.
    void mountPointEscapes()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, mountPoint);
        const QList<TVolume> parsed =
            TMountTableSource::ParseMountInfo("41 30 8:17 / " + field + " rw,nosuid - vfat /dev/sdb1 rw\n");
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed[0].MountPoint, mountPoint);
        QVERIFY(parsed[0].Removable);
    }

    void networkFuseAndAutomountVolumesAreNeverProbed_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addRow("NFS share below /media")
            << QByteArray("50 30 0:60 / /media/anna/IPOD rw - nfs4 server:/export rw");
        QTest::addRow("CIFS share below /run/media")
            << QByteArray("51 30 0:61 / /run/media/anna/IPOD rw shared:7 - cifs //server/ipod rw");
        QTest::addRow("sshfs over FUSE") << QByteArray("52 30 0:62 / /media/anna/IPOD rw - fuse.sshfs anna@host: rw");
        QTest::addRow("autofs placeholder") << QByteArray("53 30 0:63 / /media/anna/IPOD rw - autofs systemd-1 rw");
    }

    void networkFuseAndAutomountVolumesAreNeverProbed()
    {
        QFETCH(QByteArray, line);
        // The newline is appended because each table line ends with one.
        const QList<TVolume> parsed = TMountTableSource::ParseMountInfo(line + '\n');
        QCOMPARE(parsed.size(), 1);
        // The volume sits below /media, yet it is not removable: its file-system type alone
        // excludes it.
        QVERIFY(!parsed[0].Removable);
        QVERIFY(TVolume::NeverProbed(parsed[0].FsType));

        // Even where such a volume is listed as removable and holds the
        // iPod's folders, the probe refuses it by its type alone.
        TFakeVolumeSource volumes;
        // The fourth argument sets the file-system type, letting the fake source list the excluded
        // type as a removable volume that holds the iPod folders.
        volumes.Mount(FIpodA, true, false, parsed[0].FsType);
        TIpodDevice device(nullptr, nullptr, &volumes);
        QVERIFY(!device.ScanDrives());
        QVERIFY(!device.IsConnected);
    }

    void scanOfOneDriveReadsThatOneWhateverElseIsMounted()
    {
        // FIpodA sorts first: a scan of all volumes takes it, a scan of the
        // named one takes FIpodB.
        TFakeVolumeSource volumes;
        volumes.Mount(FIpodA, true, false);
        volumes.Mount(FIpodB, true, false);
        TIpodDevice all(nullptr, nullptr, &volumes);
        QVERIFY(all.ScanDrives());
        QCOMPARE(all.DriveRoot, FIpodA);
        TIpodDevice named(nullptr, nullptr, &volumes);
        // The trailing slash is accepted, and DriveRoot is stored without it.
        QVERIFY(named.ScanDrive(FIpodB + QStringLiteral("/")));
        QVERIFY(named.IsConnected);
        QCOMPARE(named.DriveRoot, FIpodB);
        TIpodDevice none(nullptr, nullptr, &volumes);
        // FStick is neither mounted in this source nor an iPod, so a scan of that one folder fails
        // and leaves the object disconnected.
        QVERIFY(!none.ScanDrive(FStick));
        QVERIFY(!none.IsConnected);
    }

    void namedDeviceRootIsServedAsARemovableVolume()
    {
        // The source is built from a list of named roots. A root that exists with the iPod folders
        // is served at once as a removable volume.
        TMountTableSource source({FIpodA + QStringLiteral("/")});
        TIpodDevice device(nullptr, nullptr, &source);
        QVERIFY(device.ScanDrives());
        QCOMPARE(device.DriveRoot, FIpodA);
    }

    void namedDeviceRootArrivesWhenItsFolderAppears()
    {
        const QString later = FRoot->filePath(QStringLiteral("LATER"));
        // The named folder does not exist yet, so the first scan fails.
        TMountTableSource source({later});
        TReports reports;
        TIpodDevice device(reports.Handler(), nullptr, &source);
        QVERIFY(!device.ScanDrives());
        QDir().mkpath(later);
        MakeIpodFolder(later);
        // The arrival comes from the source's watch, so QTRY_COMPARE runs the event loop until it
        // is reported. Removing the folder later reports the loss the same way.
        QTRY_COMPARE(reports.States, QList<bool>{true});
        QDir(later).removeRecursively();
        QTRY_COMPARE(reports.States, (QList<bool>{true, false}));
    }

private:
    // One QTemporaryDir per test function, replaced in init. The three paths below point inside
    // it.
    std::unique_ptr<QTemporaryDir> FRoot;
    QString FIpodA, FIpodB, FStick;
};

// Builds a QCoreApplication main without a GUI, whose event loop the QTRY macros spin.
QTEST_GUILESS_MAIN(TestDeviceSession)
#include "tst_devicesession.moc"
