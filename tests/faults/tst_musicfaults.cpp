// Music transfers from a mounted iPod under faults of the disk, the device
// and the music library: no file is lost or damaged, every failure is named.
#include "copyfaultplan.h"
#include "ioshelper.h"
#include "mobiledevice.h"
#include "faultipod.h"
#include "ipodfolder.h"
#include "itunesdbwriter.h"
#include "libraryhost.h"
#include "modal.h"
#include "mp3writer.h"
#include "mpdserver.h"
#include "musicdb.h"
#include "progressdialog.h"
#include "urlrecorder.h"

#include "filecopy.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <cerrno>
#include <sys/statvfs.h>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

Q_DECLARE_METATYPE(velmora::test::TFault)

namespace {

constexpr int kTracks = 5;
constexpr qint64 kPage = 4096;

qint64 Pages(qint64 bytes)
{
    return (bytes + kPage - 1) / kPage;
}

QString Title(int i)
{
    return QStringLiteral("Track %1").arg(i + 1);
}

// The position of the struck file in the transfer.
const QList<std::pair<const char *, int>> kPositions{{"first", 1}, {"middle", 3}, {"last", kTracks}};

// The music library stand-in that dies after it has taken in a number of
// files, as a music server that crashes in the middle of a restore.
class TDyingHost : public TLibraryHost {
public:
    TDyingHost(std::unique_ptr<TLibraryHost> host, TMpdServer &server, int livesFor)
        : FHost(std::move(host)), FServer(server), FLivesFor(livesFor)
    {
    }
    void Open() override { FHost->Open(); }
    std::optional<TLibraryTrack> TrackByName(const QString &title) override { return FHost->TrackByName(title); }
    bool CanAdd(const QString &path) override { return FHost->CanAdd(path); }
    // After the import the restore looks up each imported file: the server
    // dies as the livesFor-th is looked up.
    class TDyingImport : public TImport {
    public:
        TDyingImport(std::unique_ptr<TImport> import, TDyingHost &host) : FImport(std::move(import)), FHost(host) {}
        bool Wait(unsigned long ms) override { return FImport->Wait(ms); }
        std::optional<TLibraryTrack> TrackOf(const QString &path) override
        {
            if (++FHost.FAsked == FHost.FLivesFor)
                FHost.FServer.Kill();
            return FImport->TrackOf(path);
        }

    private:
        std::unique_ptr<TImport> FImport;
        TDyingHost &FHost;
    };
    std::unique_ptr<TImport> AddFiles(const QStringList &paths) override
    {
        return std::make_unique<TDyingImport>(FHost->AddFiles(paths), *this);
    }
    void SetRating(const TLibraryIds &track, int rating) override { FHost->SetRating(track, rating); }
    void SetPlayedCount(const TLibraryIds &track, int count) override { FHost->SetPlayedCount(track, count); }
    int PlaylistCount() override { return FHost->PlaylistCount(); }
    TLibraryPlaylist PlaylistItem(int index) override { return FHost->PlaylistItem(index); }
    bool CreatePlaylist(const QString &name) override { return FHost->CreatePlaylist(name); }
    bool PlaylistHasTrackNamed(const QString &playlist, const QString &title) override
    {
        return FHost->PlaylistHasTrackNamed(playlist, title);
    }
    void AddTrackToPlaylist(const QString &playlist, const TLibraryIds &track) override
    {
        FHost->AddTrackToPlaylist(playlist, track);
    }
    QString Version() override { return FHost->Version(); }

private:
    std::unique_ptr<TLibraryHost> FHost;
    TMpdServer &FServer;
    int FLivesFor;
    int FAsked = 0;
};

// Another program that fills the disk as the file-th copy begins, leaving
// room bytes free. Strikes nothing itself.
class TFillDisk : public TCopyFaults {
public:
    TFillDisk(int file, const QString &filler, qint64 room) : FFile(file), FFiller(filler), FRoom(room) {}
    qint64 ChunkBytes() const override { return qint64(1) << 30; }
    int Strike(const TCopyEvent &event) override
    {
        if (event.Step != TCopyStep::Open || ++FOpened != FFile)
            return 0;
        struct statvfs disk;
        if (::statvfs(QFile::encodeName(QFileInfo(FFiller).path()).constData(), &disk) != 0)
            return 0;
        const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
        WriteFile(FFiller, QByteArray(std::max<qint64>(0, free - FRoom), 'f'));
        Filled = true;
        return 0;
    }
    bool Filled = false;

private:
    int FFile;
    QString FFiller;
    qint64 FRoom;
    int FOpened = 0;
};

// What the progress dialog showed when the transfer ended.
struct TDoneState {
    QString Info;
    QString Button;
    QString Detail; // the counts, and what failed
};

} // namespace

class TestMusicFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FUrls, "open");
        // The failures are what these tests make; their log lines are checked, not shown.
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false"));
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        FIpod = std::make_unique<TFaultIpod>();
        for (int i = 0; i < kTracks; ++i)
            FSources << SilentMp3(360 + 2 * i, Title(i), SafeArtist(i), SafeAlbum(i));
        WriteLibrary();
        QVERIFY(FIpod->Connect());
        FTarget = FIpod->Temp.filePath(QStringLiteral("Out"));
        FDeviceBefore = Snapshot(FIpod->Root, false);
    }

    void cleanup()
    {
        SetCopyFaults(nullptr);
        CurrentMusicDb = nullptr;
        FDb.reset();
        for (const QString &mount : std::as_const(FMounts))
            Unmount(mount);
        FMounts.clear();
        FSources.clear();
        FIpod.reset();
    }

    void theDeviceIsReadOnlyHere()
    {
        if (!FIpod->ReadOnlyNote.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the device folder is writable: ") + FIpod->ReadOnlyNote));
        QFile probe(FIpod->Root + QStringLiteral("/iPod_Control/probe"));
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        QCOMPARE(WriteFileNoReplace(FIpod->Root + QStringLiteral("/probe"), "x"), EROFS);
    }

    void injectedFaults_data()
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
            {"source cut short once, the retry copies", TFault::SourceShrinks, false},
            {"source removed while read", TFault::SourceVanishes, true},
            {"source removed before it is read", TFault::SourceGone, true},
            {"disk full when the file is closed", TFault::CloseFull, true},
        };
        for (const auto &[name, fault, sticky] : faults)
            for (const auto &[position, file] : kPositions)
                QTest::addRow("%s, %s file", name, position) << fault << sticky << file;
    }

    void injectedFaults()
    {
        QFETCH(TFault, fault);
        QFETCH(bool, sticky);
        QFETCH(int, file);
        Load();
        const int code = TCopyFaultPlan::ExpectedCode(fault);
        const bool fails = TCopyFaultPlan::Fails(fault, sticky);
        {
            TCopyFaultPlan plan(fault, file, 2, sticky);
            plan.SetWritableSource(FIpod->Root, FIpod->Files);
            SetCopyFaults(&plan);
            const TDoneState done = RunTransfer();
            SetCopyFaults(nullptr);
            plan.Clear();
            QCOMPARE(plan.Strikes > 0, true);
            QCOMPARE(done.Info, QStringLiteral("Done."));
            QCOMPARE(done.Button, QStringLiteral("Done"));
            // The failed track is counted where the user sees it.
            QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: 0, failed: %2")
                                      .arg(fails ? kTracks - 1 : kTracks)
                                      .arg(fails ? 1 : 0));
        }
        QList<int> failed;
        if (fails)
            failed << file - 1;
        CheckPromise(failed, code);
        RunAgainAfterTheFault(failed);
    }

    void targetFillsUp_data()
    {
        QTest::addColumn<int>("file");
        for (const auto &[position, file] : kPositions)
            QTest::addRow("disk full in the %s file", position) << file;
    }

    // A real small disk (tmpfs) as the target, with room for the transfer
    // when it starts; another program fills it as the chosen file begins,
    // so that file and every one after it find no room. Deleting that
    // program's file clears the fault.
    void targetFillsUp()
    {
        QFETCH(int, file);
        if (const QString why = MountsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString disk = FIpod->Temp.filePath(QStringLiteral("disk"));
        QCOMPARE(MountTmpfs(disk, "size=4m"), QString());
        FMounts << disk;
        FTarget = disk + QStringLiteral("/Music");
        Load();
        const QString filler = disk + QStringLiteral("/other-program");
        TFillDisk fill(file, filler, Pages(TrackSize(file - 1)) / 2 * kPage);
        SetCopyFaults(&fill);
        const TDoneState done = RunTransfer();
        SetCopyFaults(nullptr);
        QVERIFY(fill.Filled);
        QCOMPARE(done.Info, QStringLiteral("Done."));
        QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: 0, failed: %2").arg(file - 1).arg(kTracks - file + 1));
        QList<int> failed;
        for (int i = file - 1; i < kTracks; ++i)
            failed << i;
        CheckPromise(failed, ENOSPC);
        QVERIFY(QFile::remove(filler));
        RunAgainAfterTheFault(failed);
    }

    void cliOnAFullDisk_data() { targetFillsUp_data(); }

    // velmora-cli on a disk that runs out of room (of inodes: one file too
    // many) at the chosen file: it ends with its documented code for a
    // failed track, names each failure, and a second run after room was
    // made copies the rest.
    void cliOnAFullDisk()
    {
        QFETCH(int, file);
        if (const QString why = MountsUnavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The disk's own folder takes one inode, each copied track one.
        QCOMPARE(MountTmpfs(FTarget, "size=16m,nr_inodes=" + QByteArray::number(file)), QString());
        FMounts << FTarget;
        QProcess cli;
        const QStringList arguments{QStringLiteral("export"), QStringLiteral("--device-root"), FIpod->Root,
                                    QStringLiteral("--to"), FTarget, QStringLiteral("--scheme"), QStringLiteral("1")};
        cli.start(QStringLiteral(VELMORA_CLI), arguments);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), 4);
        QVERIFY2(out.contains(QStringLiteral("Copy tracks: %1/%2").arg(file - 1).arg(kTracks)), qPrintable(out));
        for (int i = file - 1; i < kTracks; ++i)
            QVERIFY2(err.contains(QStringLiteral("  %1: Err %2\n").arg(Title(i)).arg(ENOSPC)), qPrintable(err));
        QStringList expected;
        for (int i = 0; i < file - 1; ++i) {
            expected << Title(i) + QStringLiteral(".mp3");
            QCOMPARE(ReadFile(FTarget + u'/' + expected.last()), FSources[i]);
        }
        QCOMPARE(FilesBelow(FTarget), expected);
        QCOMPARE(Snapshot(FIpod->Root, false), FDeviceBefore);

        QCOMPARE(RemountTmpfs(FTarget, "nr_inodes=100"), QString());
        cli.start(QStringLiteral(VELMORA_CLI), arguments);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY(QString::fromUtf8(cli.readAllStandardOutput()).contains(QStringLiteral("Copy tracks: 5/5")));
        expected.clear();
        for (int i = 0; i < kTracks; ++i) {
            expected << Title(i) + QStringLiteral(".mp3");
            QCOMPARE(ReadFile(FTarget + u'/' + expected.last()), FSources[i]);
        }
        QCOMPARE(FilesBelow(FTarget), expected);
        QCOMPARE(Snapshot(FIpod->Root, false), FDeviceBefore);
    }

    void musicLibraryDiesDuringTheRestore_data()
    {
        QTest::addColumn<int>("file");
        for (const auto &[position, file] : kPositions)
            QTest::addRow("mpd killed at the %s track", position) << file;
    }

    // A real MPD killed in the middle of the restore: the copied files stay
    // whole, the transfer still ends, and a second run with the server back
    // puts every track into the library.
    void musicLibraryDiesDuringTheRestore()
    {
        QFETCH(int, file);
        TMpdServer server;
        if (const QString why = server.Start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        FTarget = server.MusicFolder() + QStringLiteral("/Velmora");
        Load();
        FDb->LibraryHostFactory = [&] {
            return std::make_unique<TDyingHost>(CreateLibraryHost(), server, file);
        };
        const TDoneState done = RunTransfer(true);
        // The window says the restore failed, why, and what to check.
        QCOMPARE(done.Info, file == 1 ? QStringLiteral("The tracks were copied, but adding them to MPD failed.")
                                      : QStringLiteral("The tracks were copied, but not everything reached MPD."));
        QVERIFY2(done.Detail.contains(QStringLiteral("%1 tracks could not be added (").arg(kTracks - file + 1)),
                 qPrintable(done.Detail));
        QVERIFY2(done.Detail.contains(QStringLiteral("Check that mpd is running and that MPD_HOST names it")),
                 qPrintable(done.Detail));
        QVERIFY2(FDb->ErrorLog.contains(QStringLiteral("\r\nCopy tracks: 5/5")), qPrintable(FDb->ErrorLog));
        // The track the server died at, and every one after it, did not
        // reach the library.
        QVERIFY2(FDb->ErrorLog.contains(QStringLiteral("\r\nSync done: %1, ").arg(file - 1)),
                 qPrintable(FDb->ErrorLog));
        QVERIFY(FDb->ErrorLog.contains(QStringLiteral("\r\nSync: ")));
        CheckPromise({}, 0);

        QVERIFY(server.Start().isEmpty());
        FDb->LibraryHostFactory = nullptr;
        TCopyFaultPlan counter;
        SetCopyFaults(&counter);
        QCOMPARE(RunTransfer(true).Info, QStringLiteral("Done."));
        SetCopyFaults(nullptr);
        QCOMPARE(counter.Opened, QStringList());
        QVERIFY2(FDb->ErrorLog.contains(QStringLiteral("\r\nSync: 5")), qPrintable(FDb->ErrorLog));
        for (int i = 0; i < kTracks; ++i) {
            const QString uri = QStringLiteral("Velmora/%1.mp3").arg(Title(i));
            QVERIFY2(server.Command("find file \"" + uri.toUtf8() + '"').contains(QStringLiteral("file: ") + uri),
                     qPrintable(uri + u'\n' + server.Command("listall") + FDb->ErrorLog));
        }
        CheckPromise({}, 0);
    }

    void iphoneFaults_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<int>("file");
        for (const auto &[position, file] : kPositions) {
            QTest::addRow("device detached in the middle of the %s track", position) << true << file;
            QTest::addRow("read error in the middle of the %s track", position) << false << file;
        }
    }

    // The same library served by the simulated iPhone. Unplugged in the
    // middle of a track, that track and every one after it fail; a read
    // error in the middle of a track fails that track only. The tracks
    // before stay whole, no partial file is left, each failure is logged
    // once, and with the device back the same transfer copies exactly the
    // missing ones.
    void iphoneFaults()
    {
        QFETCH(bool, unplug);
        QFETCH(int, file);
        if (!LoadMobileDeviceLibrary())
            QSKIP("libimobiledevice is not installed");
        // An iPhone keeps the same database in its own iTunes folder.
        WriteFile(FIpod->Files + QStringLiteral("/iTunes_Control/iTunes/iTunesDB"),
                  ReadFile(FIpod->Files + QStringLiteral("/iPod_Control/iTunes/iTunesDB")));
        FDeviceBefore = Snapshot(FIpod->Root, false);
        TIphoneSim sim(FIpod->Root);
        QCOMPARE(sim.Start(), QString());
        // What a failed copy from an iOS device returns.
        constexpr int kIosCopyFailed = 2;
        QList<int> failed;
        for (int i = file - 1; i < (unplug ? kTracks : file); ++i)
            failed << i;
        {
            TFakeVolumeSource volumes;
            TIpodDevice device(nullptr, nullptr, &volumes);
            QTRY_VERIFY_WITH_TIMEOUT(device.IsConnected, 120000);
            QVERIFY(device.IsIosDevice);
            // Small reads, so the fault lands between two of them.
            CurrentIosHelper->SetBufferSize(4096);
            Load(&device);
            TUnplugMidFile unplugAt(sim, file);
            TCopyFaultPlan readError(TFault::ReadIoError, file, 2, true);
            readError.Chunk = 16 * 1024;
            SetCopyFaults(unplug ? static_cast<TCopyFaults *>(&unplugAt) : &readError);
            const TDoneState done = RunTransfer();
            SetCopyFaults(nullptr);
            if (unplug)
                QVERIFY(unplugAt.Unplugged);
            else
                QCOMPARE(readError.Strikes, 1);
            QCOMPARE(done.Info, QStringLiteral("Done."));
            QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: 0, failed: %2")
                                      .arg(kTracks - failed.size())
                                      .arg(failed.size()));
            CheckPromise(failed, kIosCopyFailed);
            if (QTest::currentTestFailed())
                return;
            for (int i : std::as_const(failed))
                QCOMPARE(FDb->ErrorLog.count(QStringLiteral("\r\n%1: Err ").arg(Title(i))), 1);
            FDb.reset();
            CurrentMusicDb = nullptr;
        }
        if (unplug)
            QVERIFY(sim.Attach());
        TFakeVolumeSource volumes;
        TIpodDevice device(nullptr, nullptr, &volumes);
        QTRY_VERIFY_WITH_TIMEOUT(device.IsConnected, 120000);
        Load(&device);
        RunAgainAfterTheFault(failed, QString());
        FDb.reset();
        CurrentMusicDb = nullptr;
        QCOMPARE(sim.Refusals(), QStringList());
    }

private:
    // About 150 KiB each (three chunks of the fault plan, so a fault can land
    // in the middle of a file), no two of the same size.
    qint64 TrackSize(int i) const { return FSources[i].size(); }

    static QString SafeArtist(int i) { return QStringLiteral("Artist %1").arg(i % 2); }
    static QString SafeAlbum(int i) { return QStringLiteral("Album %1").arg(i % 3); }

    void WriteLibrary()
    {
        TITunesDbWriter writer;
        for (int i = 0; i < kTracks; ++i) {
            TDbTrack track;
            track.Id = quint32(i + 1);
            track.Title = Title(i);
            track.Artist = SafeArtist(i);
            track.Album = SafeAlbum(i);
            track.Size = quint32(TrackSize(i));
            track.Location = QStringLiteral(":iPod_Control:Music:F00:T%1.mp3").arg(i);
            WriteFile(FIpod->Files + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i), FSources[i]);
            writer.Tracks << track;
        }
        WriteFile(FIpod->Files + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());
    }

    void Load(TIpodDevice *device = nullptr)
    {
        FDb = std::make_unique<TIpodMusicDb>(device ? device : FIpod->Device.get());
        FDb->RetryPauseMs = 0;
        QVERIFY(FDb->LoadMediaLibrary(true));
        QCOMPARE(FDb->Tracks.Count(), kTracks);
        QString folder = FTarget;
        QVERIFY(FDb->PrepareTarget(folder));
        CurrentMusicDb = FDb.get();
    }

    // Runs the transfer through the progress dialog as the browser does and
    // presses "Done" when it offers it.
    TDoneState RunTransfer(bool restore = false)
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
        dialog.RunTransfer(FDb->TargetFolder, true, restore, FDb->Tracks.CheckedCount);
        return done;
    }

    // The promise after a transfer in which the tracks of failed (indexes)
    // could not be copied, each for the errno code.
    void CheckPromise(const QList<int> &failed, int code)
    {
        const QString log = FDb->ErrorLog;
        int copied = 0;
        QStringList expected;
        for (int i = 0; i < kTracks; ++i) {
            const TTrackItem &track = FDb->Tracks[i];
            const QString line = QStringLiteral("\r\n%1: Err ").arg(Title(i));
            if (failed.contains(i)) {
                QCOMPARE(track.TransferState, 0);
                QVERIFY(track.LocalPath.isEmpty());
                QVERIFY2(log.contains(line + QString::number(code) + QStringLiteral("\r\n")), qPrintable(log));
                continue;
            }
            QVERIFY2(!log.contains(line), qPrintable(log));
            QCOMPARE(track.TransferState, 1);
            QVERIFY(track.LocalPath.startsWith(FDb->TargetFolder));
            QCOMPARE(ReadFile(track.LocalPath), FSources[i]);
            expected << track.LocalPath.mid(FDb->TargetFolder.size());
            ++copied;
        }
        expected.sort();
        // Every file in the target is one of the copied tracks, whole; no
        // partial file is left.
        QCOMPARE(FilesBelow(FDb->TargetFolder), expected);
        QVERIFY2(log.contains(QStringLiteral("\r\nCopy tracks: %1/%2").arg(copied).arg(kTracks)), qPrintable(log));
        QCOMPARE(Snapshot(FIpod->Root, false), FDeviceBefore);
    }

    // The same transfer with the fault gone copies what is missing, opens no
    // other source, and leaves the files already there as they were.
    void RunAgainAfterTheFault(const QList<int> &missing) { RunAgainAfterTheFault(missing, FIpod->Root); }
    // root: what the copy layer sees before a device path (the mounted
    // folder; empty for an iOS device).
    void RunAgainAfterTheFault(const QList<int> &missing, const QString &root)
    {
        const QMap<QString, TFileState> before = Snapshot(FDb->TargetFolder);
        TCopyFaultPlan counter;
        SetCopyFaults(&counter);
        const TDoneState done = RunTransfer();
        SetCopyFaults(nullptr);
        QCOMPARE(done.Info, QStringLiteral("Done."));
        // The tracks already there count as that, not as copied again.
        QCOMPARE(done.Detail, QStringLiteral("Copied: %1, already there: %2, failed: 0")
                                  .arg(missing.size())
                                  .arg(kTracks - missing.size()));
        QStringList opened;
        for (int i : missing)
            opened << root + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i);
        QCOMPARE(counter.Opened, opened);
        CheckPromise({}, 0);
        const QMap<QString, TFileState> after = Snapshot(FDb->TargetFolder);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }

    TUrlRecorder FUrls;
    std::unique_ptr<TFaultIpod> FIpod;
    std::unique_ptr<TIpodMusicDb> FDb;
    QList<QByteArray> FSources;
    QString FTarget;
    QStringList FMounts;
    QMap<QString, TFileState> FDeviceBefore;
};

QTEST_MAIN(TestMusicFaults)
#include "tst_musicfaults.moc"
