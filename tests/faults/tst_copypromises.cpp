// What every copy into the computer's folders promises, whichever way the
// file goes (a track, a full-size picture, a camera photo, a decoded
// picture written as JPEG, a playlist file): no file that is there is ever
// replaced, not even one that appears at the very last step; a copy keeps
// its source's modification time, from a mounted iPod and from an iPhone;
// an empty leftover under the target name never passes for a finished copy.
#include "copyfaults.h"
#include "fakevolumes.h"
#include "filecopy.h"
#include "filetree.h"
#include "iphonesim.h"
#include "ipoddevice.h"
#include "ipodfolder.h"
#include "itunesdbwriter.h"
#include "mobiledevice.h"
#include "musicdb.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "photolibrary.h"
#include "testipod.h"

#include <QDirIterator>
#include <QImage>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

// The ways a file reaches the target folder.
enum class TKind { Track, FullSizePicture, CameraPhoto, DecodedPicture, M3u8Playlist, XspfPlaylist };

const QByteArray kOtherBytes = "written by another program";
// 2009-06-15 12:00:00.123456789 UTC: an old time with nanoseconds.
constexpr struct timespec kSourceTime = {1245067200, 123456789};

struct timespec ModifiedTime(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

void SetModifiedTime(const QString &path, struct timespec time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Another program writing a file under the target's name just as the copy
// has written every byte and is about to name its file.
class TAppearsAtTheLastStep : public TCopyFaults {
public:
    explicit TAppearsAtTheLastStep(const QString &name) : FName(name) {}
    int Strike(const TCopyEvent &event) override
    {
        if (event.Step != TCopyStep::Finish || QFileInfo(event.Target).fileName() != FName)
            return 0;
        QFile other(event.Target);
        if (other.open(QIODevice::WriteOnly | QIODevice::NewOnly) && other.write(kOtherBytes) == kOtherBytes.size())
            ++Struck;
        return 0;
    }
    int Struck = 0;

private:
    QString FName;
};

// Lets no copy run: records where each was going and fails it at once.
class TRecordTargets : public TCopyFaults {
public:
    int Strike(const TCopyEvent &event) override
    {
        if (event.Step != TCopyStep::Open)
            return 0;
        Targets << event.Target;
        return ECANCELED;
    }
    QStringList Targets;
};

} // namespace

Q_DECLARE_METATYPE(TKind)

class TestCopyPromises : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        FIpod = std::make_unique<TTestIpod>();
        QVERIFY(FIpod->Connected);
        FTarget = FIpod->Temp.filePath(QStringLiteral("Out")) + u'/';
    }

    void cleanup()
    {
        SetCopyFaults(nullptr);
        FMusic.reset();
        FPhotos.reset();
        FIphone.reset();
        FSim.reset();
        FIpod.reset();
    }

    void noFileIsReplacedAtTheLastStep_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<QString>("name");      // the file that appears, below the target folder
        QTest::addColumn<int>("done");          // what the export reports as written
        QTest::addColumn<QString>("logged");    // the log line of the failed copy, or empty
        QTest::addColumn<QStringList>("files"); // below the target folder afterwards
        QTest::addRow("track") << TKind::Track << "Song.mp3" << 0 << "\r\nSong: Err 17"
                               << QStringList{"Song.mp3"};
        QTest::addRow("full-size picture")
            << TKind::FullSizePicture << "IMG_0100.JPG" << 0 << "\r\n:Full Resolution:2009:IMG_0100.JPG: Error 17"
            << QStringList{"IMG_0100.JPG"};
        QTest::addRow("camera photo") << TKind::CameraPhoto << "Camera_Roll/IMG_0000.JPG" << 0 << "Error 17"
                                      << QStringList{"Camera_Roll/IMG_0000.JPG"};
        // A decoded picture or a playlist is not lost for it: it goes beside
        // the other file under the next numbered name.
        QTest::addRow("decoded picture written as JPEG")
            << TKind::DecodedPicture << "100.jpg" << 1 << "" << QStringList{"100.jpg", "1_100.jpg"};
        QTest::addRow("M3U8 playlist") << TKind::M3u8Playlist << "Playlists/Mix.m3u8" << 1 << ""
                                       << QStringList{"Playlists/Mix.m3u8", "Playlists/Mix_1.m3u8", "Song.mp3"};
        QTest::addRow("XSPF playlist") << TKind::XspfPlaylist << "Playlists/Mix.xspf" << 1 << ""
                                       << QStringList{"Playlists/Mix.xspf", "Playlists/Mix_1.xspf", "Song.mp3"};
    }

    // The name is free when the copy checks it and taken when the finished
    // file is to be named: the copy of that name fails with "exists" and the
    // other file keeps every byte.
    void noFileIsReplacedAtTheLastStep()
    {
        QFETCH(TKind, kind);
        QFETCH(QString, name);
        QFETCH(int, done);
        QFETCH(QString, logged);
        QFETCH(QStringList, files);
        Install(kind, FIpod->Device.get());
        if (QTest::currentTestFailed())
            return;
        if (kind == TKind::M3u8Playlist || kind == TKind::XspfPlaylist)
            QCOMPARE(FMusic->ExportTracks(), 1); // the playlist's member
        TAppearsAtTheLastStep appears(QFileInfo(name).fileName());
        SetCopyFaults(&appears);
        const int result = Export(kind);
        SetCopyFaults(nullptr);
        QCOMPARE(appears.Struck, 1);
        QCOMPARE(result, done);
        QCOMPARE(ReadFile(FTarget + name), kOtherBytes);
        QCOMPARE(FilesBelow(FTarget), files); // no partial file left either
        const QString log = FMusic ? FMusic->ErrorLog : FPhotos->ErrorLog;
        if (logged.isEmpty())
            QVERIFY2(!log.contains(QStringLiteral("[X]")), qPrintable(log));
        else
            QVERIFY2(log.contains(logged), qPrintable(log));
    }

    void copiesKeepTheSourceTime_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<bool>("iphone");
        QTest::addColumn<QString>("source"); // below the device's root
        QTest::addColumn<QString>("copy");   // below the target folder
        QTest::addRow("track from an iPod") << TKind::Track << false << "/iPod_Control/Music/F00/T0.mp3" << "Song.mp3";
        QTest::addRow("full-size picture from an iPod")
            << TKind::FullSizePicture << false << "/Photos/Full Resolution/2009/IMG_0100.JPG" << "IMG_0100.JPG";
        QTest::addRow("camera photo from an iPod")
            << TKind::CameraPhoto << false << "/DCIM/100APPLE/IMG_0000.JPG" << "Camera_Roll/IMG_0000.JPG";
        QTest::addRow("camera photo from an iPhone, over its file service")
            << TKind::CameraPhoto << true << "/DCIM/100APPLE/IMG_0000.JPG" << "Camera_Roll/IMG_0000.JPG";
    }

    // Players and file managers sort by modification time: a copy carries
    // the source's, to the nanosecond.
    void copiesKeepTheSourceTime()
    {
        QFETCH(TKind, kind);
        QFETCH(bool, iphone);
        QFETCH(QString, source);
        QFETCH(QString, copy);
        TIpodDevice *device = iphone ? ConnectIphone() : FIpod->Device.get();
        if (!device)
            return; // skipped or failed already
        Install(kind, device);
        if (QTest::currentTestFailed())
            return;
        SetModifiedTime(FIpod->Root + source, kSourceTime);
        QCOMPARE(Export(kind), 1);
        QCOMPARE(ReadFile(FTarget + copy), ReadFile(FIpod->Root + source));
        const struct timespec copied = ModifiedTime(FTarget + copy);
        QCOMPARE(copied.tv_sec, kSourceTime.tv_sec);
        QCOMPARE(copied.tv_nsec, kSourceTime.tv_nsec);
    }

    void emptyLeftoversAreNotFinishedCopies_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<bool>("iphone");
        QTest::addColumn<QString>("leftover"); // below the target folder
        QTest::addColumn<QString>("copy");     // where the copy must go
        QTest::addRow("track whose database gives no size")
            << TKind::Track << false << "Song.mp3" << "Song1.mp3";
        QTest::addRow("camera photo whose size the iPhone reports as 0")
            << TKind::CameraPhoto << true << "Camera_Roll/IMG_0000.MOV" << "Camera_Roll/1_IMG_0000.MOV";
    }

    // A failed run may leave an empty file under the target name; with no
    // size to compare (0: unknown), it must not count as the file already
    // copied: the copy goes under the next free name.
    void emptyLeftoversAreNotFinishedCopies()
    {
        QFETCH(TKind, kind);
        QFETCH(bool, iphone);
        QFETCH(QString, leftover);
        QFETCH(QString, copy);
        TIpodDevice *device = iphone ? ConnectIphone() : FIpod->Device.get();
        if (!device)
            return; // skipped or failed already
        Install(kind, device, /*withoutSize=*/true);
        if (QTest::currentTestFailed())
            return;
        WriteFile(FTarget + leftover, QByteArray());
        if (!iphone) {
            QCOMPARE(Export(kind), 1);
            QCOMPARE(ReadFile(FTarget + copy), ReadFile(FIpod->Root + QStringLiteral("/iPod_Control/Music/F00/T0.mp3")));
        } else {
            // The photo is past 2 GiB, so its size reads as 0; its copy is
            // stopped where it starts, once its name is known.
            TRecordTargets targets;
            SetCopyFaults(&targets);
            Export(kind);
            SetCopyFaults(nullptr);
            QCOMPARE(targets.Targets, QStringList{FTarget + copy});
        }
        QCOMPARE(ReadFile(FTarget + leftover), QByteArray());
    }

private:
    // Starts the simulated iPhone on the iPod fixture's folder, so the same
    // files are served over the file service, and connects a device to it.
    TIpodDevice *ConnectIphone()
    {
        if (!LoadMobileDeviceLibrary()) {
            QTest::qSkip("libimobiledevice is not installed", __FILE__, __LINE__);
            return nullptr;
        }
        FSim = std::make_unique<TIphoneSim>(FIpod->Root);
        const QString failure = FSim->Start();
        if (!failure.isEmpty()) {
            QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
            return nullptr;
        }
        FIphone = std::make_unique<TIpodDevice>(nullptr, nullptr, &FIphoneVolumes);
        // Pairing takes a second or two when idle, far longer on a busy
        // machine; only a failure waits the whole time.
        if (!QTest::qWaitFor([this] { return bool(FIphone->IsConnected); }, 120000) || !FIphone->IsIosDevice) {
            QTest::qFail("the simulated iPhone did not connect", __FILE__, __LINE__);
            return nullptr;
        }
        return FIphone.get();
    }

    // The device files for kind, the library loaded from device and the
    // target folder prepared. withoutSize: the track's database size is 0,
    // the camera photo a video too big for the size lookup.
    void Install(TKind kind, TIpodDevice *device, bool withoutSize = false)
    {
        const QString root = FIpod->Root;
        switch (kind) {
        case TKind::Track:
        case TKind::M3u8Playlist:
        case TKind::XspfPlaylist: {
            TITunesDbWriter writer;
            TDbTrack track;
            track.Id = 1;
            track.Title = QStringLiteral("Song");
            track.Size = withoutSize ? 0 : 5000;
            track.DurationMs = 60600;
            track.Location = QStringLiteral(":iPod_Control:Music:F00:T0.mp3");
            WriteFile(root + QStringLiteral("/iPod_Control/Music/F00/T0.mp3"), PatternBytes(5000));
            writer.Tracks << track;
            TDbPlaylist master;
            master.Name = QStringLiteral("iPod");
            master.TrackIds = {1};
            TDbPlaylist mix;
            mix.Name = QStringLiteral("Mix");
            mix.TrackIds = {1};
            writer.Playlists = {master, mix};
            WriteFile(root + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());
            FMusic = std::make_unique<TIpodMusicDb>(device);
            FMusic->RetryPauseMs = 0;
            QVERIFY(FMusic->LoadMediaLibrary(true));
            FMusic->NamingScheme = 1;
            QString folder = FTarget;
            QVERIFY2(FMusic->PrepareTarget(folder), qPrintable(folder));
            FMusic->ErrorLog.clear();
            return;
        }
        case TKind::FullSizePicture:
            InstallFullSizePictures(root, 1);
            break;
        case TKind::CameraPhoto:
            if (withoutSize) {
                QFile video(root + QStringLiteral("/DCIM/100APPLE/IMG_0000.MOV"));
                QDir().mkpath(QFileInfo(video).path());
                QVERIFY(video.open(QIODevice::WriteOnly));
                QVERIFY(video.resize((qint64(2) << 30) + 4096)); // sparse: takes no disk space
            } else {
                InstallCameraPhotos(root, 1);
            }
            break;
        case TKind::DecodedPicture: {
            // One picture whose largest thumbnail is a 320 x 240 16-bit block.
            QImage picture(320, 240, QImage::Format_RGB32);
            picture.fill(QColor(30, 120, 200));
            const QByteArray block = Rgb565Block(picture);
            TPhotoDbWriter writer;
            TDbImage image;
            image.Id = 100;
            image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), 0, quint32(block.size()), 320, 240},
                          {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), 0, 20000, 100, 100}};
            writer.Images << image;
            writer.Albums << TDbAlbum{QStringLiteral("Photo Library"), {100}};
            WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
            WriteFile(root + QStringLiteral("/Photos/Thumbs/F1024_1.ithmb"), block);
            break;
        }
        }
        FPhotos = std::make_unique<TIpodPhotoDb>(device, true);
        FPhotos->PictureRetryPauseMs = 0;
        FPhotos->CameraRetryPauseMs = 0;
        if (kind == TKind::CameraPhoto) {
            QCOMPARE(FPhotos->LoadCameraRoll(), 1);
            FPhotos->CameraPhotos.CheckItem(0);
        } else {
            QVERIFY2(FPhotos->LoadPhotoLibrary(), qPrintable(FPhotos->ErrorLog));
            QCOMPARE(FPhotos->Photos.Count(), 1);
        }
        QString folder = FTarget;
        QVERIFY2(FPhotos->PrepareTarget(folder), qPrintable(folder));
        FPhotos->ErrorLog.clear();
    }

    // Runs the export of kind; what it reports as written.
    int Export(TKind kind)
    {
        switch (kind) {
        case TKind::Track: return FMusic->ExportTracks();
        case TKind::M3u8Playlist: return FMusic->WritePlaylistFiles(TIpodMusicDb::pfM3u8);
        case TKind::XspfPlaylist: return FMusic->WritePlaylistFiles(TIpodMusicDb::pfXspf);
        case TKind::CameraPhoto: return FPhotos->ExportCameraRoll();
        case TKind::FullSizePicture:
        case TKind::DecodedPicture: return FPhotos->ExportPictures();
        }
        return -1;
    }

    std::unique_ptr<TTestIpod> FIpod;
    QString FTarget;
    TFakeVolumeSource FIphoneVolumes;
    std::unique_ptr<TIphoneSim> FSim;
    std::unique_ptr<TIpodDevice> FIphone;
    std::unique_ptr<TIpodMusicDb> FMusic;
    std::unique_ptr<TIpodPhotoDb> FPhotos;
};

QTEST_GUILESS_MAIN(TestCopyPromises)
#include "tst_copypromises.moc"
