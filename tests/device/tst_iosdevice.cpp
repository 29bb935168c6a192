// The device object serving an iPhone through the real libimobiledevice,
// which talks to a simulated iPhone over its usbmuxd socket: arrival and
// loss, every file operation, unplugging mid-copy, a device that has not
// trusted this computer yet, and the property-list conversion.
#include "bplistwriter.h"
#include "fakevolumes.h"
#include "filecopy.h"
#include "iphonesim.h"
#include "ipodfolder.h"
#include "ioshelper.h"
#include "ipoddevice.h"
#include "mobiledevice.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// 4 << 30 is 4294967296 bytes, plus 12345 gives 4294979641. The size no longer fits in 32 bits,
// which the size rows check.
constexpr qint64 kHugeSize = (qint64(4) << 30) + 12345; // past 4 GiB: needs 64 bits
// 256 MiB, that is 268435456 bytes. At 4096-byte reads a copy takes 65536 reads, long enough to
// detach or truncate the file partway.
constexpr qint64 kSlowCopySize = qint64(256) << 20;

// Collects the connection reports in order: true for each arrival, false for each loss.
struct TReports {
    QList<bool> States;
    TIpodDevice::TConnectionHandler Handler()
    {
        return [this](QObject *, bool connected) { States << connected; };
    }
};

// The media folder of the simulated iPhone, written by the test.
void WriteMediaFolder(const QString &root)
{
    // Each file is filled with its own pattern letter and size, so a copy can be compared byte for
    // byte with its source in the media folder.
    WriteFile(root + QStringLiteral("/Recordings/Memo 1.m4a"), PatternBytes(3000, 'm'));
    WriteFile(root + QStringLiteral("/Recordings/memo 2.M4A"), PatternBytes(4000, 'n'));
    WriteFile(root + QStringLiteral("/Recordings/Recordings.db"), "SQLite format 3");
    QDir().mkpath(root + QStringLiteral("/Recordings/Old.m4a")); // a folder, not a memo
    WriteFile(root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), PatternBytes(70000, 'j'));
    // The THM file and the .MISC DAT file are there to be left out of the camera roll.
    WriteFile(root + QStringLiteral("/DCIM/100APPLE/IMG_0001.THM"), "thumb");
    WriteFile(root + QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV"), PatternBytes(5000, 'v'));
    WriteFile(root + QStringLiteral("/DCIM/101APPLE/IMG_0101.PNG"), PatternBytes(1234, 'p'));
    WriteFile(root + QStringLiteral("/DCIM/.MISC/Info.DAT"), "misc");
    // 3 * 8192 = 24576 bytes: whole blocks start at offsets 0, 8192 and 16384. From 20000 fewer
    // than 8192 bytes are left, so that row is refused.
    WriteFile(root + QStringLiteral("/Photos/Thumbs/F3008_1.ithmb"), PatternBytes(3 * 8192, 't'));
    WriteFile(root + QStringLiteral("/PhotoData/Thumbnails/120x120.ithmb"), PatternBytes(8192, 'u'));
    // 3 << 20 is 3 MiB, so a copy spans several reads at the 1 << 20 buffer size the tests set
    // back.
    WriteFile(root + QStringLiteral("/iTunes_Control/iTunes/iTunesCDB"), PatternBytes(3 << 20, 'c'));
    WriteFile(root + QStringLiteral("/iTunes_Control/iTunes/iTunes Library.itlp/Library.itdb"), "SQLite format 3");
    // A binary list on the device: propertyListsComeAsXml expects it back as XML. Books.plist
    // below is written as XML from the start.
    WriteFile(root + QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist"),
              fixtures::BinaryPlist(QVariantMap{{QStringLiteral("Ringtones"), QVariantMap()}}));
    WriteFile(root + QStringLiteral("/Books/Books.plist"),
              fixtures::XmlPlist(QVariantMap{{QStringLiteral("Books"), QVariantList()}}));
    WriteFile(root + QStringLiteral("/Books/Folder.epub/mimetype"), "application/epub+zip");
    WriteFile(root + QStringLiteral("/Books/Folder.epub/OEBPS/chapter1.xhtml"), PatternBytes(2000, 'b'));
    // Plain device paths whose names hold a colon (a ringtone, a book).
    WriteFile(root + QStringLiteral("/iTunes_Control/Ringtones/Wake: Up.m4r"), PatternBytes(900, 'r'));
    WriteFile(root + QStringLiteral("/Books/Side A: Dawn.epub"), PatternBytes(1500, 'e'));
    WriteFile(root + QStringLiteral("/PhotoData/Photos.sqlite"), "SQLite format 3");
    WriteFile(root + QStringLiteral("/PhotoData/Photos.sqlite-wal"), "wal");
    // Huge.m4v goes past 4 GiB for the size rows, and Slow.m4v is the long copy that gets
    // interrupted. Resizing an empty file makes both sparse.
    for (const auto &[name, size] : {std::pair{"Huge.m4v", kHugeSize}, std::pair{"Slow.m4v", kSlowCopySize}}) {
        QFile sparse(root + QStringLiteral("/iTunes_Control/Music/F00/") + QLatin1String(name));
        QDir().mkpath(QFileInfo(sparse).path());
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        QVERIFY(sparse.resize(size)); // sparse: takes no disk space
    }
}

// Hidden names are included, so partial copies are found whatever name IsPartialCopyName accepts.
QStringList PartialFiles(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (IsPartialCopyName(name))
            found << name;
    return found;
}

// The threads of this process.
int ThreadCount()
{
    // On Linux /proc/self/task holds one folder per thread of the process.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The total size of the partial copies in a folder, polled to see how far a copy has got.
qint64 PartialBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QString &name : PartialFiles(folder))
        total += QFileInfo(folder + u'/' + name).size();
    return total;
}

} // namespace

class TestIosDevice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The real library must load, since every test here talks to the simulated iPhone through
        // it. The media folder is written once and shared by all tests.
        QVERIFY(LoadMobileDeviceLibrary());
        QVERIFY(FMedia.isValid());
        WriteMediaFolder(FMedia.path());
    }

    void init()
    {
        // A fresh target folder for each test. The reports are cleared because a shared device
        // object survives from one test to the next.
        FTarget = std::make_unique<QTemporaryDir>();
        FReports.States.clear();
    }

    void cleanup()
    {
        // The shared device is kept for the next test unless this test failed. A failure, or a
        // test that built its own device, tears down device and simulator in that order.
        if (FShared && !QTest::currentTestFailed())
            return;
        FShared = false;
        FDevice.reset();
        FSim.reset();
        FReports.States.clear(); // the object just freed reported its loss
    }

    void arrivalConnectsAndNamesTheDevice()
    {
        StartSimAndDevice();
        QCOMPARE(FReports.States, QList<bool>{true});
        QVERIFY(FDevice->IsConnected);
        QVERIFY(FDevice->IsIosDevice);
        QVERIFY(!FDevice->ITunesMissing);
        // An iOS device is served through the library, not a mount point, so the drive root stays
        // empty.
        QVERIFY(FDevice->DriveRoot.isEmpty());
        QCOMPARE(FDevice->GetDeviceName(), FSim->Name());
        QCOMPARE(FDevice->DeviceSerial(), FSim->Udid());
        // The simulator refused no request, so nothing tried to write to it.
        QVERIFY(FSim->Refusals().isEmpty());
    }

    void fileOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::addRow("a file exists") << "exists" << "/Recordings/Memo 1.m4a" << "true";
        QTest::addRow("backslashes become slashes") << "exists" << "\\Recordings\\Memo 1.m4a" << "true";
        QTest::addRow("a missing file does not") << "exists" << "/Recordings/Nothing.m4a" << "false";
        // The kind codes, as the rows expect them: 0 for a file, 1 for a folder and 3 for a
        // missing path.
        QTest::addRow("folder kind") << "kind" << "/DCIM/100APPLE" << "1";
        QTest::addRow("file kind") << "kind" << "/DCIM/100APPLE/IMG_0001.JPG" << "0";
        QTest::addRow("kind of a missing path") << "kind" << "/DCIM/999APPLE" << "3";
        QTest::addRow("size of a small file") << "size" << "/DCIM/101APPLE/IMG_0101.PNG" << "1234";
        QTest::addRow("size of a sparse file past 4 GiB")
            << "size" << "/iTunes_Control/Music/F00/Huge.m4v" << QString::number(kHugeSize);
        // A size past 4 GiB has no 32-bit value, and IpodPathFileSize gives 0 for it.
        QTest::addRow("its 32-bit size for the databases reads as unknown")
            << "ipodsize" << ":iTunes_Control:Music:F00:Huge.m4v" << "0";
        QTest::addRow("the folder test") << "isdir" << "/DCIM/" << "true";
        // Only m4a files are listed, whatever the letter case of the extension. The database and
        // the folder named like a memo are left out, and bare names are returned.
        QTest::addRow("recordings: m4a files only, bare names")
            << "recordings" << "" << "Memo 1.m4a|memo 2.M4A";
        QTest::addRow("camera roll: every picture below DCIM, no THM or DAT")
            << "cameraroll" << ""
            << "/DCIM/100APPLE/IMG_0001.JPG|/DCIM/100APPLE/IMG_0002.MOV|/DCIM/101APPLE/IMG_0101.PNG";
        // The path column holds name@offset, for example F3008_1@8192, split apart in the test
        // body.
        QTest::addRow("block at offset 0 of a Photos thumbnail file") << "block" << "F3008_1@0" << "0";
        QTest::addRow("block in the middle") << "block" << "F3008_1@8192" << "8192";
        QTest::addRow("block that ends the file") << "block" << "F3008_1@16384" << "16384";
        QTest::addRow("block past the end is refused") << "block" << "F3008_1@20000" << "fail";
        QTest::addRow("PhotoData thumbnail file") << "block" << "120x120.ithmb@0" << "0";
        QTest::addRow("whole-file copy of a camera picture")
            << "copy" << "/DCIM/100APPLE/IMG_0001.JPG" << "DCIM/100APPLE/IMG_0001.JPG";
        QTest::addRow("whole-file copy through the colon form")
            << "copyipod" << ":iTunes_Control:iTunes:iTunesCDB" << "iTunes_Control/iTunes/iTunesCDB";
        QTest::addRow("a ringtone whose name holds a colon")
            << "copyipod" << "/iTunes_Control/Ringtones/Wake: Up.m4r" << "iTunes_Control/Ringtones/Wake: Up.m4r";
        QTest::addRow("a book whose name holds a colon")
            << "copyipod" << "/Books/Side A: Dawn.epub" << "Books/Side A: Dawn.epub";
        QTest::addRow("the size of a plain path with a colon") << "ipodsize" << "/Books/Side A: Dawn.epub" << "1500";
        // The target Book already exists, so the copy goes into Book_1 and the name comes back
        // through base.
        QTest::addRow("a book stored as a folder, copied with its tree")
            << "copyfolder" << "Books/Folder.epub" << "mimetype|OEBPS/chapter1.xhtml";
        QTest::addRow("read into memory") << "read" << "/iTunes_Control/iTunes/iTunesCDB"
                                          << "iTunes_Control/iTunes/iTunesCDB";
        QTest::addRow("music database into the private folder")
            << "fetchdb" << "iTunes Library.itlp/Library.itdb" << "iTunes_Control/iTunes/iTunes Library.itlp/Library.itdb";
        QTest::addRow("photo library with its log beside it")
            << "fetchphoto" << "Photos.sqlite" << "PhotoData/Photos.sqlite";
    }

    void fileOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        UseSharedDevice();
        TIpodDevice &device = *FDevice;
        const QString media = FMedia.path() + u'/';

        // Each operation compares its result as text with the expected column, so one table covers
        // booleans, numbers and lists.
        if (operation == QLatin1String("exists")) {
            QCOMPARE(device.DeviceFileExists(path) ? QStringLiteral("true") : QStringLiteral("false"), expected);
        } else if (operation == QLatin1String("kind")) {
            // GetFileKind and GetFileSize take the device path as UTF-8 bytes and go to the helper
            // directly, not through the device object.
            QCOMPARE(QString::number(CurrentIosHelper->GetFileKind(path.toUtf8())), expected);
        } else if (operation == QLatin1String("size")) {
            QCOMPARE(QString::number(CurrentIosHelper->GetFileSize(path.toUtf8())), expected);
        } else if (operation == QLatin1String("ipodsize")) {
            QCOMPARE(QString::number(device.IpodPathFileSize(path)), expected);
        } else if (operation == QLatin1String("isdir")) {
            QCOMPARE(device.DeviceDirExists(path) ? QStringLiteral("true") : QStringLiteral("false"), expected);
            QVERIFY(device.HasDcim());
        } else if (operation == QLatin1String("recordings")) {
            QStringList list;
            QCOMPARE(device.ListRecordings(list), int(expected.split(u'|').size()));
            // The list is sorted case-insensitively, so the comparison does not depend on the
            // order the device lists them in: Memo 1 comes before memo 2.
            list.sort(Qt::CaseInsensitive);
            QCOMPARE(list.join(u'|'), expected);
        } else if (operation == QLatin1String("cameraroll")) {
            QStringList list{QStringLiteral("left over")};
            // The returned count and the exact contents show that the entry left in the list
            // beforehand was dropped.
            QCOMPARE(device.ListCameraRoll(list), int(expected.split(u'|').size()));
            QCOMPARE(list.join(u'|'), expected);
        } else if (operation == QLatin1String("block")) {
            const QString name = path.section(u'@', 0, 0);
            const qint64 offset = path.section(u'@', 1).toLongLong();
            constexpr qint64 kBlock = 8192;
            // The file is opened with a block size of 8192, the size of the blocks read below.
            QVERIFY(device.OpenThumbFile(name, kBlock));
            QByteArray block;
            const bool ok = device.ReadThumbBlock(kBlock, block, offset);
            // Names with the .ithmb extension are PhotoData thumbnails. Other names are looked for
            // in Photos/Thumbs with the extension added.
            const QString file = name.endsWith(QLatin1String(".ithmb")) ? media + "PhotoData/Thumbnails/" + name
                                                                         : media + "Photos/Thumbs/" + name + ".ithmb";
            if (expected == QLatin1String("fail")) {
                QVERIFY(!ok);
                // A refused block leaves an "Ios: " line in the log.
                QVERIFY(device.ErrorLog.contains(QStringLiteral("\r\nIos: ")));
            } else {
                QVERIFY(ok);
                // The block read must equal the file's 8192 bytes from the row's offset.
                QCOMPARE(block, ReadFile(file).mid(expected.toLongLong(), kBlock));
                // The file stays open: a second block needs no new open.
                QVERIFY(device.ReadThumbBlock(100, block, 0));
                QCOMPARE(block, ReadFile(file).left(100));
            }
            // Closed in every case, so the next row opens its file afresh.
            device.CloseThumbFile();
        } else if (operation == QLatin1String("copy") || operation == QLatin1String("copyipod")) {
            const QString local = FTarget->filePath(QStringLiteral("copied"));
            // Both copy forms return 0 on success. CopyIpodPathFile also accepts colon paths, and
            // plain paths whose names hold a colon.
            const int code = operation == QLatin1String("copy") ? device.CopyDeviceFile(path, local)
                                                                 : device.CopyIpodPathFile(path, local);
            QCOMPARE(code, 0);
            QCOMPARE(ReadFile(local), ReadFile(media + expected));
            // Never over an existing file.
            WriteFile(local + QStringLiteral("2"), "mine");
            // The existing file makes the copy return 2 and leaves the file's bytes as they were.
            QCOMPARE(device.CopyDeviceFile(path, local + QStringLiteral("2")), 2);
            QCOMPARE(ReadFile(local + QStringLiteral("2")), QByteArray("mine"));
            // Neither the good copy nor the refused one leaves a partial file behind.
            QVERIFY(PartialFiles(FTarget->path()).isEmpty());
        } else if (operation == QLatin1String("copyfolder")) {
            QDir().mkpath(FTarget->filePath(QStringLiteral("Book"))); // taken: the copy goes to Book_1
            QString base = FTarget->filePath(QStringLiteral("Book"));
            bool isFolder = false;
            // base is passed by reference: the call sets isFolder and rewrites base to the folder
            // it made, with a trailing slash.
            QCOMPARE(device.CopyMediaItem(u'/' + path, base, isFolder, 0), 0);
            QVERIFY(isFolder);
            QCOMPARE(base, FTarget->filePath(QStringLiteral("Book_1/")));
            // Each file of the book's tree must arrive at the same relative path below the new
            // folder.
            for (const QString &file : expected.split(u'|'))
                QCOMPARE(ReadFile(base + file), ReadFile(media + path + u'/' + file));
        } else if (operation == QLatin1String("read")) {
            TMemoryStream stream;
            QVERIFY(device.ReadDeviceFile(path, stream));
            QCOMPARE(stream.Bytes(), ReadFile(media + expected));
        } else if (operation == QLatin1String("fetchdb")) {
            for (int i = 0; i < 2; ++i) { // a second fetch replaces the first copy
                // Both rounds must return the same TempFile path with the current content, so the
                // second fetch overwrites the first copy there.
                const QString local = device.FetchMusicDbFile(QStringLiteral("Library.itdb"), true, QString());
                QCOMPARE(local, device.TempFile);
                QCOMPARE(ReadFile(local), ReadFile(media + expected));
            }
        } else if (operation == QLatin1String("fetchphoto")) {
            const QString db = device.FetchPhotoDataFile(path, QString());
            // The second argument is the suffix added to TempFile, which puts the log file beside
            // the database copy.
            const QString wal = device.FetchPhotoDataFile(path + QStringLiteral("-wal"), QStringLiteral("-wal"));
            QCOMPARE(db, device.TempFile);
            QCOMPARE(wal, device.TempFile + QStringLiteral("-wal"));
            QCOMPARE(ReadFile(db), ReadFile(media + expected));
            QCOMPARE(ReadFile(wal), ReadFile(media + expected + QStringLiteral("-wal")));
        } else {
            QFAIL("unknown operation");
        }
        QVERIFY(FSim->Refusals().isEmpty()); // nothing asked to write
    }

    void eachFileIsAskedAboutOnce_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addRow("copy of a camera picture") << "copy" << "/DCIM/100APPLE/IMG_0001.JPG";
        QTest::addRow("copy through the colon form") << "copyipod" << ":Recordings:Memo 1.m4a";
        QTest::addRow("read into memory") << "read" << "/iTunes_Control/iTunes/iTunesCDB";
        QTest::addRow("thumbnail file opened for blocks") << "thumb" << "/Photos/Thumbs/F3008_1.ithmb";
    }

    // Kind, size and time of a file come from one question to the device;
    // a copy keeps the device's modification time.
    void eachFileIsAskedAboutOnce()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        UseSharedDevice();
        // DevicePathOf turns the path into the slash form under which the simulator logs its
        // questions and keeps the file.
        const QString devicePath = TIpodDevice::DevicePathOf(path);
        const QString source = FMedia.path() + devicePath;
        // 1600000000 seconds plus 250 ms. The copied file must keep the milliseconds as well.
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC).addMSecs(250);
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        // The simulator logs one such line for each file-info request, and the difference in
        // counts must be exactly one.
        const QString question = QStringLiteral("afc file info ") + devicePath + u'\n';
        const qsizetype before = FSim->Log().count(question);
        const QString local = FTarget->filePath(QStringLiteral("copied"));
        if (operation == QLatin1String("copy") || operation == QLatin1String("copyipod")) {
            QCOMPARE(operation == QLatin1String("copy") ? FDevice->CopyDeviceFile(path, local)
                                                        : FDevice->CopyIpodPathFile(path, local),
                     0);
            QCOMPARE(ReadFile(local), ReadFile(source));
            QCOMPARE(QFileInfo(local).lastModified().toUTC(), modified);
        } else if (operation == QLatin1String("read")) {
            TMemoryStream stream;
            QVERIFY(FDevice->ReadDeviceFile(path, stream));
            QCOMPARE(stream.Bytes(), ReadFile(source));
        } else {
            // A block size of 1 << 40 is far past the 24576-byte file. It is clamped to the file,
            // so a full-file block is read and one byte more is refused.
            QVERIFY(FDevice->OpenThumbFile(QStringLiteral("F3008_1"), qint64(1) << 40));
            QByteArray block;
            QVERIFY(FDevice->ReadThumbBlock(3 * 8192, block, 0));
            QVERIFY(!FDevice->ReadThumbBlock(3 * 8192 + 1, block, 0));
            FDevice->CloseThumbFile();
        }
        QCOMPARE(FSim->Log().count(question) - before, 1);
    }

    void propertyListsComeAsXml()
    {
        UseSharedDevice();
        // Ringtones.plist is binary on the device, Books.plist XML already.
        const QString ringtones = FDevice->FetchRingtonesPlist();
        QCOMPARE(ringtones, FDevice->TempFile);
        QVERIFY(ReadFile(ringtones).startsWith("<?xml"));
        QVERIFY(ReadFile(ringtones).contains("<key>Ringtones</key>"));
        const QString books = FDevice->FetchBooksPlist(false);
        QCOMPARE(books, FDevice->TempFile);
        // The XML list arrives byte for byte as it is on the device.
        QCOMPARE(ReadFile(books), ReadFile(FMedia.filePath(QStringLiteral("Books/Books.plist"))));
        // The purchased list does not exist on the simulator, so the call returns an empty string
        // and adds a line with a code to the log.
        QCOMPARE(FDevice->FetchBooksPlist(true), QString());
        QVERIFY(FDevice->ErrorLog.endsWith(QStringLiteral("\r\nCopy puchased bookplist failed: 8")));
    }

    // The library reports arrivals and losses on a thread of its own that
    // posts to the application. It ends with the device object: otherwise a
    // device lost as the program ends (here the simulator stopping after
    // the object is gone) is reported to an application on its way out.
    void deviceNoticesEndWithTheDeviceObject()
    {
        // A shared device from earlier tests is dropped first, device before simulator. The thread
        // count is then taken with only the simulator running.
        FShared = false;
        FDevice.reset();
        FSim.reset();
        FSim = std::make_unique<TIphoneSim>(FMedia.path());
        const QString failure = FSim->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const int before = ThreadCount();
        FDevice = std::make_unique<TIpodDevice>(FReports.Handler(), nullptr, &FVolumes);
        QTRY_VERIFY_WITH_TIMEOUT(FDevice->IsConnected, 20000);
        // The count rises while the device object lives, and drops back exactly once it is
        // destroyed.
        QVERIFY(ThreadCount() > before); // the notice thread runs
        FDevice.reset();
        QCOMPARE(ThreadCount(), before);
        FSim.reset();
    }

    void detachMidCopyFailsThatCopyOnly()
    {
        StartSimAndDevice();
        // Small reads make the copy long enough to pull the plug while the
        // bytes are under way.
        CurrentIosHelper->SetBufferSize(4096);
        const QString local = FTarget->filePath(QStringLiteral("Slow.m4v"));
        int code = -1;
        // The copy runs on its own thread, so the main thread's event loop can deliver the loss
        // report while bytes are still under way.
        std::thread copy([&] { code = FDevice->CopyDeviceFile(QStringLiteral("/iTunes_Control/Music/F00/Slow.m4v"), local); });
        // Joins the thread even when a check below returns early, since destroying a joinable
        // std::thread calls std::terminate.
        const auto joinCopy = qScopeGuard([&] {
            if (copy.joinable())
                copy.join();
        });
        // Waits until at least 1 MiB has arrived in partial files, or until the copy has already
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(PartialBytes(FTarget->path()) >= (qint64(1) << 20) || code >= 0, 60000);
        QVERIFY(FSim->Detach());
        QTRY_COMPARE_WITH_TIMEOUT(FReports.States, (QList<bool>{true, false}), 20000);
        copy.join();

        // The interrupted copy returns 2. Neither the target nor a partial file remains.
        QCOMPARE(code, 2);
        QVERIFY(!QFileInfo::exists(local));
        QCOMPARE(PartialFiles(FTarget->path()), QStringList());
        QVERIFY(FDevice->ErrorLog.contains(QStringLiteral("\r\nCopy fail: ")));
        QVERIFY(!FDevice->IsConnected);
        QVERIFY(!FDevice->IsIosDevice);
        // After the loss the helper no longer holds an open service.
        QVERIFY(!CurrentIosHelper->ServiceOpen());
        // Reported once, and nothing breaks when the device is asked again.
        QCOMPARE(FDevice->CopyDeviceFile(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), local), 2);
        // qWait(0) processes pending posted events, so a second loss report would show up in the
        // comparison.
        QTest::qWait(0);
        QCOMPARE(FReports.States, (QList<bool>{true, false}));

        // Plugged in again, the same object serves it.
        CurrentIosHelper->SetBufferSize(1 << 20);
        QVERIFY(FSim->Attach());
        QTRY_COMPARE_WITH_TIMEOUT(FReports.States, (QList<bool>{true, false, true}), 20000);
        QCOMPARE(FDevice->CopyDeviceFile(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), local), 0);
        QCOMPARE(ReadFile(local), ReadFile(FMedia.filePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    }

    // The file on the device is cut short while it is read (its size was
    // stated before): what arrived is not the file, so the copy fails and
    // leaves nothing behind.
    void readEndingShortOfTheSizeFailsTheCopy()
    {
        // The file is made in a folder of its own and removed by the guard, because the media
        // folder outlives this test.
        const QString source = FMedia.filePath(QStringLiteral("iTunes_Control/Music/F01/Shrinking.m4v"));
        QDir().mkpath(QFileInfo(source).path());
        {
            QFile sparse(source);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(qint64(256) << 20));
        }
        const auto removeSource = qScopeGuard([&] { QFile::remove(source); });
        StartSimAndDevice();
        CurrentIosHelper->SetBufferSize(4096);
        const QString local = FTarget->filePath(QStringLiteral("Shrinking.m4v"));
        // The copy thread writes the result while the main thread reads it in the wait condition.
        std::atomic<int> code{-1};
        std::thread copy([&] { code = FDevice->CopyDeviceFile(QStringLiteral("/iTunes_Control/Music/F01/Shrinking.m4v"), local); });
        const auto joinCopy = qScopeGuard([&] {
            if (copy.joinable())
                copy.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(PartialBytes(FTarget->path()) >= (qint64(1) << 20) || code >= 0, 60000);
        // Cuts the source to 1 MiB while the copy is still reading it at 4096 bytes per read.
        QVERIFY(::truncate(QFile::encodeName(source).constData(), qint64(1) << 20) == 0);
        copy.join();
        CurrentIosHelper->SetBufferSize(1 << 20);

        QCOMPARE(int(code), 2);
        QVERIFY(!QFileInfo::exists(local));
        QCOMPARE(PartialFiles(FTarget->path()), QStringList());
        // The log must end with this failure line and its code.
        QVERIFY2(FDevice->ErrorLog.endsWith(QStringLiteral("\r\nCopy fail: 14")), qPrintable(FDevice->ErrorLog));
        // Read into memory, the same file cut short is no file either.
        {
            QFile grow(source);
            QVERIFY(grow.open(QIODevice::ReadWrite));
            // Regrown to 2 MiB before the read into memory, which must then deliver every one of
            // those bytes.
            QVERIFY(grow.resize(qint64(2) << 20));
        }
        TMemoryStream stream;
        QVERIFY(FDevice->ReadDeviceFile(QStringLiteral("/iTunes_Control/Music/F01/Shrinking.m4v"), stream));
        QCOMPARE(stream.Size(), qint64(2) << 20);
    }

    // The block size of a thumbnail file comes from a field of the photo
    // database; the buffer for it never outgrows the file.
    void thumbBlockSizeIsClampedToTheFile()
    {
        UseSharedDevice();
        QVERIFY(FDevice->OpenThumbFile(QStringLiteral("F3008_1"), qint64(1) << 40));
        QByteArray block;
        QVERIFY(FDevice->ReadThumbBlock(8192, block, 8192));
        QCOMPARE(block, ReadFile(FMedia.filePath(QStringLiteral("Photos/Thumbs/F3008_1.ithmb"))).mid(8192, 8192));
        QVERIFY(!FDevice->ReadThumbBlock(3 * 8192 + 1, block, 0));
        FDevice->CloseThumbFile();
    }

    void untrustedDeviceWaitsForTrustThenConnects()
    {
        TIphoneSim::TOptions options;
        options.Untrusted = true;
        options.Udid = QStringLiteral("00008101-000B5E3F4D6C002F");
        // Does not wait for a connection, because an untrusted device never connects until it is
        // trusted.
        StartSimAndDevice(options, false);
        // Each change of the trust wait emits TrustWaitChanged with the new state as its first
        // argument.
        QSignalSpy waits(FDevice.get(), &TIpodDevice::TrustWaitChanged);
        QTRY_VERIFY_WITH_TIMEOUT(FDevice->WaitingForTrust, 20000);
        QCOMPARE(waits.size(), 1);
        QCOMPARE(waits.at(0).at(0).toBool(), true);
        QCOMPARE(FReports.States, QList<bool>{});
        QVERIFY(!FDevice->IsConnected);

        // Once the simulator trusts this computer, the device connects and the wait ends with a
        // second signal carrying false.
        QVERIFY(FSim->Trust());
        QTRY_COMPARE_WITH_TIMEOUT(FReports.States, QList<bool>{true}, 20000);
        QVERIFY(!FDevice->WaitingForTrust);
        QCOMPARE(waits.size(), 2);
        QCOMPARE(waits.at(1).at(0).toBool(), false);
        QVERIFY(FDevice->DeviceFileExists(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")));
    }

    void unpluggedWhileWaitingForTrustReportsNoLoss()
    {
        TIphoneSim::TOptions options;
        options.Untrusted = true;
        options.Udid = QStringLiteral("00008101-000C6F405E7D0030");
        StartSimAndDevice(options, false);
        QTRY_VERIFY_WITH_TIMEOUT(FDevice->WaitingForTrust, 20000);
        QVERIFY(FSim->Detach());
        // A device lost while waiting for trust ends the wait but reports no loss, since it never
        // connected.
        QTRY_VERIFY_WITH_TIMEOUT(!FDevice->WaitingForTrust, 20000);
        QCOMPARE(FReports.States, QList<bool>{});
    }

    void plistConversion_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("sameFile");
        QTest::addRow("binary list into another file") << true << false;
        QTest::addRow("binary list onto itself") << true << true;
        QTest::addRow("XML list is returned as it is") << false << false;
    }

    void plistConversion()
    {
        QFETCH(bool, binary);
        QFETCH(bool, sameFile);
        // The list mixes a non-ASCII string, an integer and an array holding a boolean and a
        // string.
        const QVariantMap list{{QStringLiteral("Name"), QStringLiteral("Für Elise ♪")},
                               {QStringLiteral("Count"), 42},
                               {QStringLiteral("Items"), QVariantList{true, QStringLiteral("x")}}};
        const QString source = FTarget->filePath(QStringLiteral("source.plist"));
        const QString target = sameFile ? source : FTarget->filePath(QStringLiteral("target.plist"));
        WriteFile(source, binary ? fixtures::BinaryPlist(list) : fixtures::XmlPlist(list));
        const QByteArray before = ReadFile(source);
        // A helper built with null arguments, used here only for the conversion.
        TIosHelper helper(nullptr, nullptr);
        const QString result = helper.PlistToXml(source, target);
        if (!binary) {
            // An XML source is returned under its own name. It is not rewritten, and no target is
            // made.
            QCOMPARE(result, source);
            QCOMPARE(ReadFile(source), before);
            QVERIFY(!QFileInfo::exists(target));
            // Asked directly, the loader rewrites an XML list as XML.
            QVERIFY(ConvertPlistToXml(source, target));
            QVERIFY(ReadFile(target).contains("<integer>42</integer>"));
            return;
        }
        QCOMPARE(result, target);
        const QByteArray xml = ReadFile(target);
        QVERIFY(xml.startsWith("<?xml"));
        QVERIFY(xml.contains(QStringLiteral("<string>Für Elise ♪</string>").toUtf8()));
        QVERIFY(xml.contains("<integer>42</integer>"));
        QVERIFY(xml.contains("<true/>"));
        // The folder holds one file when converting onto itself and two otherwise, so no extra
        // file is left behind.
        QCOMPARE(QDir(FTarget->path()).entryList(QDir::Files | QDir::Hidden).size(), sameFile ? 1 : 2);
        // A missing source or one that is no list gives nothing.
        QCOMPARE(helper.PlistToXml(FTarget->filePath(QStringLiteral("absent")), target), QString());
        // The file starts like a binary list but has no usable body, so nothing comes back.
        WriteFile(source, "bplist00 and then nothing");
        QCOMPARE(helper.PlistToXml(source, FTarget->filePath(QStringLiteral("other"))), QString());
    }

    // A binary list of a few hundred bytes whose arrays refer a hundred
    // times to the next array would expand to a million strings: it is
    // refused before any tree is built, and no target is written.
    void plistWithNestedReferencesIsRefused()
    {
        constexpr int fanOut = 100;
        QByteArray bytes("bplist00");
        QList<qint64> offsets;
        // Three arrays, each holding fanOut references. Each reference is the array's level plus
        // one, so every array points to the next object in the offset table.
        for (int level = 0; level < 3; ++level) {
            offsets << bytes.size();
            bytes += char(0xAF);
            bytes += char(0x10);
            bytes += char(fanOut);
            bytes += QByteArray(fanOut, char(level + 1));
        }
        // The last object holds fourteen 'x' bytes, the string counted at the end.
        offsets << bytes.size();
        bytes += char(0x5E);
        bytes += QByteArray(14, 'x');
        const qint64 table = bytes.size();
        // Each object's offset is written in two bytes, high byte first, matching the offset width
        // in the trailer.
        for (qint64 offset : offsets) {
            bytes += char(offset >> 8);
            bytes += char(offset & 0xFF);
        }
        QByteArray trailer(32, '\0');
        trailer[6] = 2; // offset width
        trailer[7] = 1; // reference width
        // The number of objects, four, and the position of the offset table, written into the
        // trailer.
        trailer[15] = char(offsets.size());
        trailer[30] = char(table >> 8);
        trailer[31] = char(table & 0xFF);
        bytes += trailer;

        const QString source = FTarget->filePath(QStringLiteral("nested.plist"));
        const QString target = FTarget->filePath(QStringLiteral("nested.xml"));
        WriteFile(source, bytes);
        // With 100 references per array there would be 100 * 100 * 100, a million strings, so the
        // conversion fails and writes no target.
        QVERIFY(!ConvertPlistToXml(source, target));
        QVERIFY(!QFileInfo::exists(target));
        // The same shape with a few references is an ordinary list.
        bytes[10] = bytes[10 + 3 + fanOut] = bytes[10 + 2 * (3 + fanOut)] = 2;
        WriteFile(source, bytes);
        QVERIFY(ConvertPlistToXml(source, target));
        QCOMPARE(ReadFile(target).count("<string>xxxxxxxxxxxxxx</string>"), 8);
    }

private:
    // Tears down any device and simulator, device first, then starts a new simulator and a new
    // device object on it.
    void StartSimAndDevice(const TIphoneSim::TOptions &options = TIphoneSim::TOptions(), bool waitConnected = true)
    {
        FShared = false;
        FDevice.reset();
        FSim.reset();
        FReports.States.clear(); // the object just freed reported its loss
        FSim = std::make_unique<TIphoneSim>(FMedia.path(), options);
        const QString failure = FSim->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        FDevice = std::make_unique<TIpodDevice>(FReports.Handler(), nullptr, &FVolumes);
        QVERIFY(!FDevice->ITunesMissing);
        // FVolumes never holds a volume, so the scan of mounted drives fails and only the iOS path
        // remains. The log is then cleared, so a test sees only its own lines.
        QCOMPARE(FDevice->ScanDrives(), false);
        FDevice->ErrorLog.clear();
        if (waitConnected)
            QTRY_VERIFY_WITH_TIMEOUT(FDevice->IsConnected, 20000);
    }

    // The plain simulated iPhone, started once and served by one device
    // object for the tests that only read (pairing a new host costs a
    // second or two).
    void UseSharedDevice()
    {
        // The shared simulator is started only when none is running. Each test then starts with an
        // empty log and a connected device.
        if (!FShared) {
            // Traced, so a test can count the questions a read asks.
            TIphoneSim::TOptions options;
            options.Verbose = true;
            StartSimAndDevice(options);
            FShared = true;
        }
        FDevice->ErrorLog.clear();
        QVERIFY(FDevice->IsConnected);
    }

    // One media folder for the whole run, written in initTestCase and served by every simulator.
    QTemporaryDir FMedia;
    std::unique_ptr<QTemporaryDir> FTarget;
    // An empty volume source: no mounted iPod competes with the iOS device.
    TFakeVolumeSource FVolumes;
    TReports FReports;
    bool FShared = false;
    std::unique_ptr<TIphoneSim> FSim;
    // Declared last, so it is destroyed before the simulator it talks to.
    std::unique_ptr<TIpodDevice> FDevice;
};

// Builds a QCoreApplication main without a GUI, whose event loop delivers the library's posted
// notices.
QTEST_GUILESS_MAIN(TestIosDevice)
#include "tst_iosdevice.moc"
