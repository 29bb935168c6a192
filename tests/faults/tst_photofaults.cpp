// Picture transfers under faults: full-size pictures and the camera roll of
// a mounted iPod with failing reads, writes and sources, and the camera
// roll of a simulated iPhone unplugged in the middle of a file. No file is
// lost or damaged, every failure is named, the device is never written.
#include "copyfaultplan.h"
#include "faultipod.h"
#include "filecopy.h"
#include "iphonesim.h"
#include "ioshelper.h"
#include "ipodfolder.h"
#include "mobiledevice.h"
#include "modal.h"
#include "photodb.h"
#include "photolibrary.h"
#include "progressdialog.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>

using namespace velmora;
using namespace velmora::test;

Q_DECLARE_METATYPE(velmora::test::TFault)

namespace {

constexpr int kPictures = 5;
constexpr int kCameraPhotos = 3;
// What a failed copy from an iOS device returns.
constexpr int kIosCopyFailed = 2;

QString PictureName(int i)
{
    return QStringLiteral("IMG_0%1.JPG").arg(100 + i);
}

QString CameraName(int i)
{
    return QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
}

struct TDoneState {
    QString Info;
    QString Button;
    QString Detail; // the counts
};

// The disk filling up while the file-th picture written from memory (a
// decoded thumbnail, encoded as JPEG) is in the middle of its bytes: its
// second write is refused with ENOSPC.
class TFullMidJpeg : public TCopyFaults {
public:
    explicit TFullMidJpeg(int file) : FFile(file) {}
    qint64 ChunkBytes() const override { return 1024; }
    int Strike(const TCopyEvent &event) override
    {
        if (!event.Source.isEmpty())
            return 0;
        if (event.Step == TCopyStep::Open) {
            ++FOpened;
            FWrites = 0;
            return 0;
        }
        if (event.Step != TCopyStep::Write || FOpened != FFile || ++FWrites != 2)
            return 0;
        ++Strikes;
        return ENOSPC;
    }
    int Strikes = 0;

private:
    int FFile;
    int FOpened = 0;
    int FWrites = 0;
};

} // namespace

class TestPhotoFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FUrls, "open");
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false"));
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void cleanup()
    {
        SetCopyFaults(nullptr);
        CurrentPhotoDb = nullptr;
        FDb.reset();
        FIpod.reset();
    }

    void mountedIpod_data()
    {
        QTest::addColumn<TFault>("fault");
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<int>("file");
        const QList<std::tuple<const char *, TFault, bool>> faults{
            {"disk full at a write", TFault::WriteFull, true},
            {"write error, again on the retry", TFault::WriteIoError, true},
            {"write error once, the retry copies", TFault::WriteIoError, false},
            {"read error of the source", TFault::ReadIoError, true},
            {"source cut short while read", TFault::SourceShrinks, true},
            {"source removed while read", TFault::SourceVanishes, true},
            {"source removed before it is read", TFault::SourceGone, true},
            {"disk full when the file is closed", TFault::CloseFull, true},
        };
        // Full-size pictures are copied first, then the camera roll.
        const QList<std::tuple<const char *, int>> positions{
            {"first picture", 1},           {"middle picture", 3},           {"last picture", kPictures},
            {"first camera photo", kPictures + 1}, {"middle camera photo", kPictures + 2},
            {"last camera photo", kPictures + kCameraPhotos}};
        for (const auto &[name, fault, sticky] : faults)
            for (const auto &[position, file] : positions)
                QTest::addRow("%s, %s", name, position) << fault << sticky << file;
    }

    void mountedIpod()
    {
        QFETCH(TFault, fault);
        QFETCH(bool, sticky);
        QFETCH(int, file);
        FIpod = std::make_unique<TFaultIpod>();
        InstallFullSizePictures(FIpod->Files, kPictures);
        InstallCameraPhotos(FIpod->Files, kCameraPhotos);
        QVERIFY(FIpod->Connect());
        const QMap<QString, TFileState> deviceBefore = Snapshot(FIpod->Root, false);
        Load(FIpod->Device.get());
        QCOMPARE(FDb->Photos.Count(), kPictures);

        const int code = TCopyFaultPlan::ExpectedCode(fault);
        {
            TCopyFaultPlan plan(fault, file, 2, sticky);
            plan.Chunk = 64; // the pictures are small
            plan.SetWritableSource(FIpod->Root, FIpod->Files);
            SetCopyFaults(&plan);
            const TDoneState done = RunTransfer();
            SetCopyFaults(nullptr);
            plan.Clear();
            QVERIFY(plan.Strikes > 0);
            QCOMPARE(done.Info, QStringLiteral("Done."));
            QCOMPARE(done.Button, QStringLiteral("Done"));
        }
        QList<int> failed;
        if (TCopyFaultPlan::Fails(fault, sticky))
            failed << file - 1;
        CheckPromise(failed, code);
        QCOMPARE(Snapshot(FIpod->Root, false), deviceBefore);

        // With the fault gone the same transfer copies the missing file only.
        TCopyFaultPlan counter;
        SetCopyFaults(&counter);
        QCOMPARE(RunTransfer().Info, QStringLiteral("Done."));
        SetCopyFaults(nullptr);
        QStringList opened;
        for (const QString &path : std::as_const(counter.Opened))
            opened << QDir::cleanPath(path);
        QStringList missing;
        for (int i : failed)
            missing << QDir::cleanPath(FIpod->Root + SourcePath(i));
        QCOMPARE(opened, missing);
        CheckPromise({}, 0, false, &failed);
        QCOMPARE(Snapshot(FIpod->Root, false), deviceBefore);
    }

    void decodedPictures_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<int>("file");
        const QList<std::tuple<const char *, int>> positions{
            {"first picture", 1}, {"middle picture", 3}, {"last picture", kPictures}};
        for (const auto &[position, file] : positions) {
            QTest::addRow("disk full in the middle of the JPEG, %s", position) << true << file;
            QTest::addRow("thumbnail file cut short in the %s", position) << false << file;
        }
    }

    // Pictures kept only as thumbnails, decoded and written as JPEG files.
    // The disk filling up in the middle of one ends the run there (every
    // later picture would meet the same full disk); a thumbnail file that
    // ends inside a picture's block fails that picture and every one after
    // it. Either way the pictures before stay whole, no partial file is
    // left, each failure is logged once, and a second run with the fault
    // gone writes exactly the missing ones.
    void decodedPictures()
    {
        QFETCH(bool, diskFull);
        QFETCH(int, file);
        constexpr qint64 kBlock = 320 * 240 * 2;
        FIpod = std::make_unique<TFaultIpod>();
        InstallDecodedPictures(FIpod->Files, kPictures);
        const QString thumbs = FIpod->Files + QStringLiteral("/Photos/Thumbs/F1024_1.ithmb");
        const QByteArray wholeThumbs = ReadFile(thumbs);
        QCOMPARE(wholeThumbs.size(), kPictures * kBlock);
        if (!diskFull)
            QVERIFY(QFile::resize(thumbs, (file - 1) * kBlock + kBlock / 2));
        QVERIFY(FIpod->Connect());
        Load(FIpod->Device.get());
        QCOMPARE(FDb->Photos.Count(), kPictures);
        QCOMPARE(FDb->ExportFormat.FormatId, 1024);
        const QString target = FDb->TargetFolder;

        TFullMidJpeg full(file);
        if (diskFull)
            SetCopyFaults(&full);
        const TDoneState done = RunTransfer();
        SetCopyFaults(nullptr);
        QCOMPARE(done.Info, QStringLiteral("Done."));
        const QString log = FDb->ErrorLog;
        QStringList failedLines;
        if (diskFull) {
            QCOMPARE(full.Strikes, 1);
            // The run ends at the full disk: the pictures after it are not tried.
            failedLines << QStringLiteral("[X]Cannot write ") + target + QString::number(100 + file - 1)
                    + QStringLiteral(".jpg: ");
            QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: 0, failed: 1, not on this device: 0")
                                      .arg(file - 1));
        } else {
            for (int i = file - 1; i < kPictures; ++i)
                failedLines << QString::number(100 + i) + QStringLiteral(".jpg: Error ") + QString::number(EIO);
            QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: 0, failed: %2, not on this device: 0")
                                      .arg(file - 1)
                                      .arg(kPictures - file + 1));
        }
        for (const QString &line : std::as_const(failedLines))
            QVERIFY2(log.count(QStringLiteral("\r\n") + line) == 1, qPrintable(line + u'\n' + log));
        // Only the pictures before the fault are there, each a whole JPEG.
        QStringList expected;
        for (int i = 0; i < file - 1; ++i)
            expected << QString::number(100 + i) + QStringLiteral(".jpg");
        QCOMPARE(FilesBelow(target), expected);
        const QMap<QString, TFileState> before = Snapshot(target);
        for (const QString &name : std::as_const(expected)) {
            const QImage picture(target + name);
            QCOMPARE(picture.size(), QSize(320, 240));
        }

        // With the fault gone the same transfer writes the missing pictures
        // and leaves the ones there alone.
        if (!diskFull)
            WriteFile(thumbs, wholeThumbs);
        const TDoneState again = RunTransfer();
        QCOMPARE(again.Info, QStringLiteral("Done."));
        QCOMPARE(again.Detail, QStringLiteral("Copied: %1, already there: %2, failed: 0, not on this device: 0")
                                   .arg(kPictures - file + 1)
                                   .arg(file - 1));
        expected.clear();
        for (int i = 0; i < kPictures; ++i) {
            expected << QString::number(100 + i) + QStringLiteral(".jpg");
            QCOMPARE(QImage(target + expected.last()).size(), QSize(320, 240));
        }
        QCOMPARE(FilesBelow(target), expected);
        const QMap<QString, TFileState> after = Snapshot(target);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }

    void iphoneUnplugged_data()
    {
        QTest::addColumn<int>("file");
        QTest::addRow("in the first camera photo") << 1;
        QTest::addRow("in the middle camera photo") << 2;
        QTest::addRow("in the last camera photo") << kCameraPhotos;
    }

    // The simulated iPhone unplugged in the middle of a camera photo: that
    // photo and the ones after it fail and leave nothing behind; plugged in
    // again, a second transfer copies exactly those. The simulator refuses
    // and reports any write request; there is none.
    void iphoneUnplugged()
    {
        QFETCH(int, file);
        if (!LoadMobileDeviceLibrary())
            QSKIP("libimobiledevice is not installed");
        FIpod = std::make_unique<TFaultIpod>();
        for (int i = 0; i < kCameraPhotos; ++i)
            WriteFile(FIpod->Files + QStringLiteral("/DCIM/100APPLE/") + CameraName(i),
                      PatternBytes(60 * 1024 + 1000 * i, char('p' + i)));
        const QMap<QString, TFileState> deviceBefore = Snapshot(FIpod->Root, false);
        TIphoneSim sim(FIpod->Root);
        QCOMPARE(sim.Start(), QString());
        QList<int> failed;
        for (int i = file - 1; i < kCameraPhotos; ++i)
            failed << kPictures + i; // camera photos follow the (absent) pictures
        {
            TFakeVolumeSource volumes;
            TIpodDevice device(nullptr, nullptr, &volumes);
            QTRY_VERIFY_WITH_TIMEOUT(device.IsConnected, 20000);
            QVERIFY(device.IsIosDevice);
            // Small reads, so the plug is pulled between two of them.
            CurrentIosHelper->SetBufferSize(4096);
            Load(&device);
            QCOMPARE(FDb->CameraPhotos.Count(), kCameraPhotos);
            TUnplugMidFile unplug(sim, file);
            SetCopyFaults(&unplug);
            const TDoneState done = RunTransfer();
            SetCopyFaults(nullptr);
            QVERIFY(unplug.Unplugged);
            QCOMPARE(done.Info, QStringLiteral("Done."));
            CheckPromise(failed, kIosCopyFailed, true);
            FDb.reset();
        }
        QVERIFY(sim.Attach());
        TFakeVolumeSource volumes;
        TIpodDevice device(nullptr, nullptr, &volumes);
        QTRY_VERIFY_WITH_TIMEOUT(device.IsConnected, 20000);
        Load(&device);
        TCopyFaultPlan counter;
        SetCopyFaults(&counter);
        QCOMPARE(RunTransfer().Info, QStringLiteral("Done."));
        SetCopyFaults(nullptr);
        QStringList missing;
        for (int i = file - 1; i < kCameraPhotos; ++i)
            missing << QStringLiteral("/DCIM/100APPLE/") + CameraName(i);
        QCOMPARE(counter.Opened, missing);
        CheckPromise({}, 0, true, &failed);
        FDb.reset();
        QCOMPARE(sim.Refusals(), QStringList());
        QCOMPARE(Snapshot(FIpod->Root, false), deviceBefore);
    }

private:
    // The device file behind picture i (0 to 4) or camera photo i - 5.
    QString SourcePath(int i) const
    {
        if (i < kPictures)
            return QStringLiteral("/Photos/Full Resolution/2009/") + PictureName(i);
        return QStringLiteral("/DCIM/100APPLE/") + CameraName(i - kPictures);
    }

    void Load(TIpodDevice *device)
    {
        FDb = std::make_unique<TIpodPhotoDb>(device, true);
        FDb->LoadPhotoLibrary();
        FDb->PictureRetryPauseMs = 0;
        FDb->CameraRetryPauseMs = 0;
        FDb->UseAlbumFolders = false;
        for (int i = 0; i < FDb->CameraPhotos.Count(); ++i)
            FDb->CameraPhotos.CheckItem(i);
        QString folder = FIpod->Temp.filePath(QStringLiteral("Out"));
        QVERIFY(FDb->PrepareTarget(folder));
        CurrentPhotoDb = FDb.get();
    }

    TDoneState RunTransfer()
    {
        TDoneState done;
        WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
            connect(progress, &TProgressDialog::StatusShown, progress, [&, progress](int kind) {
                if (kind != 2)
                    return;
                done = {progress->InfoLb->text(), progress->ActBtn->text(), progress->CopyLb->text()};
                QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
            });
        });
        TProgressDialog dialog(nullptr);
        dialog.RunTransfer(FDb->TargetFolder, false, false, FDb->Photos.CheckedCount + FDb->CameraPhotos.CheckedCount);
        return done;
    }

    // Every picture and camera photo is in the target, whole, unless its
    // index (camera photos after the pictures) is in failed; a failed one
    // is absent, named in the log with code. The summary counts what this
    // run copied: the files on disk after a first run, the ones that were
    // missing (copiedAgain) after a second.
    void CheckPromise(const QList<int> &failed, int code, bool cameraOnly = false,
                      const QList<int> *copiedAgain = nullptr)
    {
        const QString log = FDb->ErrorLog;
        const QString target = FDb->TargetFolder;
        QStringList expected;
        int pictures = 0, camera = 0;
        for (int i = cameraOnly ? kPictures : 0; i < kPictures + kCameraPhotos; ++i) {
            const bool isPicture = i < kPictures;
            const QString path = isPicture ? FDb->Photos.GetItem(i).Path : FDb->CameraPhotos.GetItem(i - kPictures).Path;
            const QString name = isPicture ? PictureName(i) : QStringLiteral("Camera_Roll/") + CameraName(i - kPictures);
            const QString line = QStringLiteral("\r\n") + path + QStringLiteral(": Error ");
            if (failed.contains(i)) {
                QVERIFY2(log.contains(line + QString::number(code) + QStringLiteral("\r\n")), qPrintable(log));
                QVERIFY(!QFileInfo::exists(target + name));
                continue;
            }
            QVERIFY2(!log.contains(line), qPrintable(log));
            QCOMPARE(ReadFile(target + name), ReadFile(FIpod->Files + SourcePath(i)));
            expected << name;
            (isPicture ? pictures : camera) += 1;
        }
        expected.sort();
        QCOMPARE(FilesBelow(target), expected);
        if (copiedAgain) {
            pictures = int(std::count_if(copiedAgain->cbegin(), copiedAgain->cend(), [](int i) { return i < kPictures; }));
            camera = int(copiedAgain->size()) - pictures;
        }
        QVERIFY2(log.contains(QStringLiteral("\r\nCopy pictures: %1/%2").arg(FDb->Photos.CheckedCount).arg(pictures)),
                 qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("\r\nCopy camera photos: %1/%2").arg(kCameraPhotos).arg(camera)),
                 qPrintable(log));
    }

    TUrlRecorder FUrls;
    std::unique_ptr<TFaultIpod> FIpod;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

QTEST_MAIN(TestPhotoFaults)
#include "tst_photofaults.moc"
