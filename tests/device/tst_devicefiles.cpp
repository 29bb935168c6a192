// Reading and copying the files of a mounted iPod, target checks and the
// byte-count text.
#include "copyfaults.h"
#include "filecopy.h"
#include "testipod.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::test;

class TestDeviceFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Qt Test runs init before each test function, so every test starts with a freshly
        // connected iPod and an empty error log; the raw pointers below are borrowed from the
        // fixture.
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FTemp = &FFixture->Temp;
        FIpod = FFixture->Root;
        FDevice = FFixture->Device.get();
        FTarget = FTemp->filePath(QStringLiteral("Music"));
        QDir().mkpath(FTarget);
    }

    // Destroying the fixture removes its temporary folder; FTemp and FDevice point into it until
    // the next init.
    void cleanup() { FFixture.reset(); }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // KB is used below 1048576 bytes, MB up to and including 1073741824, GB above; 1048575 /
        // 1024 = 1023.999, which rounds to 1024.00 KB.
        QTest::addRow("zero") << qint64(0) << "0.00 KB";
        QTest::addRow("one and a half KB") << qint64(1536) << "1.50 KB";
        QTest::addRow("just under a MB rounds up") << qint64(1048575) << "1024.00 KB";
        QTest::addRow("one MB") << qint64(1048576) << "1.00 MB";
        QTest::addRow("one GB is still MB") << qint64(1073741824) << "1024.00 MB";
        QTest::addRow("above one GB") << qint64(1073741825) << "1.00 GB";
        // 5000 GB keeps its digits together with no thousands separator.
        QTest::addRow("large, no grouping") << qint64(5000) * 1073741824 << "5000.00 GB";
    }

    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // A locale with a decimal comma is set to show the text always uses a point; the C locale
        // is put back for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::German)); // a comma locale changes nothing
        QCOMPARE(TIpodDevice::FormatSize(bytes), text);
        QLocale::setDefault(QLocale::c());
    }

    void formatSizeAgreesWithDecimalRounding()
    {
        // The hand-built text against the library's own formatting of the
        // same exact quotient, over sizes near every boundary and at random.
        QRandomGenerator random(7);
        // Sizes within 600 bytes of 0, 1 MiB, 1 GiB and 1 TiB; around 0 only the non-negative ones
        // are kept, 601 of them.
        QList<qint64> sizes;
        for (qint64 edge : {qint64(0), qint64(1) << 20, qint64(1) << 30, qint64(1) << 40})
            for (qint64 d = -600; d <= 600; ++d)
                if (edge + d >= 0)
                    sizes << edge + d;
        for (int i = 0; i < 20000; ++i)
            sizes << qint64(random.generate64() >> (11 + random.bounded(40)));
        for (qint64 bytes : sizes) {
            // The same unit limits as the data rows: below 2^20 in KB, up to and including 2^30 in
            // MB, above that in GB.
            const double unit = bytes < (1 << 20) ? 1024.0 : bytes <= (1 << 30) ? 1048576.0 : 1073741824.0;
            const QString suffix = unit == 1024.0 ? QStringLiteral(" KB") : unit == 1048576.0 ? QStringLiteral(" MB")
                                                                                              : QStringLiteral(" GB");
            // QString::number always formats with a point, matching the expectation that
            // FormatSize ignores the default locale.
            QCOMPARE(TIpodDevice::FormatSize(bytes), QString::number(double(bytes) / unit, 'f', 2) + suffix);
        }
    }

    void copyFileUniqueNamesAndSameSize_data()
    {
        // Each existing file is filled with as many 'x' bytes as its size, so only an actual copy
        // puts the 100 source bytes under a name.
        QTest::addColumn<QStringList>("existing"); // name=size pairs already in the target
        QTest::addColumn<QString>("usedName");
        QTest::addColumn<bool>("copied");
        QTest::addRow("absent: copied under its name") << QStringList{} << "Song.mp3" << true;
        QTest::addRow("present, same size: taken as done") << QStringList{"Song.mp3=100"} << "Song.mp3" << false;
        QTest::addRow("present, other size: numbered")
            << QStringList{"Song.mp3=7"} << "Song1.mp3" << true;
        QTest::addRow("numbered one has the same size")
            << QStringList{"Song.mp3=7", "Song1.mp3=100"} << "Song1.mp3" << false;
        QTest::addRow("next free number") << QStringList{"Song.mp3=7", "Song1.mp3=8"} << "Song2.mp3" << true;
    }

    void copyFileUniqueNamesAndSameSize()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, usedName);
        QFETCH(bool, copied);
        const QByteArray source = PatternBytes(100);
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/ABCD.mp3"), source);
        for (const QString &entry : existing) {
            const QStringList parts = entry.split(u'=');
            WriteFile(FTarget + u'/' + parts[0], QByteArray(parts[1].toInt(), 'x'));
        }
        // CopyFileUnique takes this path by reference and rewrites it to the name it settled on,
        // which the next checks read.
        QString base = FTarget + QStringLiteral("/Song");
        // The 100 matches the source's 100 bytes; a file already holding that size counts as
        // copied, and both outcomes return 0.
        QCOMPARE(FDevice->CopyFileUnique(QStringLiteral(":iPod_Control:Music:F00:ABCD.mp3"), base, 100), 0);
        QCOMPARE(base, FTarget + u'/' + usedName);
        QCOMPARE(ReadFile(base) == source, copied);
        // Counting hidden files too proves there is exactly one new file and no leftover partial
        // copy.
        QCOMPARE(QDir(FTarget).entryList(QDir::Files | QDir::Hidden).size(), existing.size() + (copied ? 1 : 0));
    }

    void copyNeverOverwrites()
    {
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/A.mp3"), "new bytes");
        const QString target = FTarget + QStringLiteral("/A.mp3");
        WriteFile(target, "the user's file");
        // An existing target yields EEXIST and its bytes stay as the user wrote them.
        QCOMPARE(FDevice->CopyIpodPathFile(QStringLiteral(":iPod_Control:Music:F00:A.mp3"), target), EEXIST);
        QCOMPARE(ReadFile(target), QByteArray("the user's file"));
    }

    void failedCopyLeavesNoFile()
    {
        // The file-size limit makes the write fail after 64 KiB, as a full
        // disk would.
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/BIG.m4a"), PatternBytes(1 << 20));
        const QString target = FTarget + QStringLiteral("/Big.m4a");
        struct rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // With SIGXFSZ ignored, going past the size limit makes the write fail with EFBIG instead
        // of ending the test process.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // 64 KiB against a 1 MiB source, so the write fails partway through.
        small.rlim_cur = 64 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const int code = FDevice->CopyIpodPathFile(QStringLiteral(":iPod_Control:Music:F00:BIG.m4a"), target);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(code, EFBIG);
        // Hidden files are listed too, so a partial copy left behind would also fail the test.
        QCOMPARE(QDir(FTarget).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Where a track should be, something that is no regular file: the copy
    // neither waits (a named pipe has no writer) nor follows a link; it
    // fails with a log line and leaves nothing in the target folder.
    void specialFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("named pipe") << "fifo";
        QTest::addRow("socket") << "socket";
        QTest::addRow("link to a file on the device") << "link";
    }

    void specialFilesAreRefused()
    {
        QFETCH(QString, kind);
        const QString folder = FIpod + QStringLiteral("/iPod_Control/Music/F00");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray source = QFile::encodeName(folder + QStringLiteral("/ODD.mp3"));
        int listener = -1;
        if (kind == QLatin1String("fifo")) {
            // A pipe without a writer: opening it for reading would block.
            QVERIFY(::mkfifo(source.constData(), 0600) == 0);
        } else if (kind == QLatin1String("socket")) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // address is zero-filled and the path is shorter than sun_path, so the copied name
            // stays terminated.
            QVERIFY(size_t(source.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, source.constData(), size_t(source.size()));
            QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0);
        } else {
            WriteFile(folder + QStringLiteral("/REAL.mp3"), PatternBytes(5000));
            // A symbolic link to a real 5000-byte file, which the copy must not follow.
            QVERIFY(QFile::link(folder + QStringLiteral("/REAL.mp3"), QFile::decodeName(source)));
        }
        const QString target = FTarget + QStringLiteral("/Odd.mp3");
        // Run on its own thread so a copy stuck opening the pipe is seen as a timeout; the lambda
        // captures locals by reference.
        auto copy = std::async(std::launch::async, [&] {
            return FDevice->CopyIpodPathFile(QStringLiteral(":iPod_Control:Music:F00:ODD.mp3"), target);
        });
        if (copy.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A reader stuck in the open of the pipe: a writer that comes and
            // goes lets it go on, so the test can report instead of hanging.
            const int writer = ::open(source.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            // Waits for the thread to end before the failure returns, since it still uses the
            // captured locals.
            copy.wait();
            QFAIL("the copy waited on the source");
        }
        const int code = copy.get();
        if (listener >= 0)
            ::close(listener);
        QVERIFY2(code != 0, "a special file was taken for a track");
        // Each log entry begins with CR LF; the refusal must be the last entry and name the
        // device-side path.
        QVERIFY2(FDevice->ErrorLog.endsWith(QStringLiteral("\r\nNot a regular file: ") + QFile::decodeName(source)),
                 qPrintable(FDevice->ErrorLog));
        // QDir::System is added so a copied pipe or socket in the target would be listed.
        QCOMPARE(QDir(FTarget).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    }

    void bytesReachTheDiskBeforeTheName_data()
    {
        QTest::addColumn<bool>("fromMemory");
        QTest::addColumn<int>("flushError");
        QTest::addRow("copy") << false << 0;
        QTest::addRow("copy, flush fails") << false << EIO;
        QTest::addRow("written from memory") << true << 0;
        QTest::addRow("written from memory, flush fails") << true << EIO;
    }

    void bytesReachTheDiskBeforeTheName()
    {
        // A power cut must not leave a short file under the final name: the
        // bytes are flushed while the file still has its hidden partial
        // name, and a flush that fails (write-back refused by a full or
        // pulled disk) fails the copy.
        class TFlushWatch : public TCopyFaults {
        public:
            // Called at each copy step; every step is recorded, and at Flush the file state is
            // sampled and Error is returned, which the copy must pass back as its result.
            int Strike(const TCopyEvent &event) override
            {
                Steps << event.Step;
                if (event.Step == TCopyStep::Flush) {
                    // The final name must not exist yet when the bytes are flushed.
                    TargetAtFlush = QFileInfo::exists(event.Target);
                    const QStringList partial = QDir(QFileInfo(event.Target).path()).entryList(QDir::Files | QDir::Hidden);
                    // Exactly one file in the folder, with a partial-copy name; its size is taken,
                    // or -1 if that does not hold.
                    PartialBytesAtFlush = partial.size() == 1 && IsPartialCopyName(partial.first())
                        ? QFileInfo(QFileInfo(event.Target).path() + u'/' + partial.first()).size()
                        : -1;
                    return Error;
                }
                return 0;
            }
            int Error = 0;
            QList<TCopyStep> Steps;
            // Defaults that fail the checks below if the Flush step is never reached.
            bool TargetAtFlush = true;
            qint64 PartialBytesAtFlush = -1;
        };
        QFETCH(bool, fromMemory);
        QFETCH(int, flushError);
        const QByteArray bytes = PatternBytes(300 * 1024);
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/A.m4a"), bytes);
        const QString target = FTarget + QStringLiteral("/A.m4a");
        TFlushWatch watch;
        watch.Error = flushError;
        // The hook is global; it is cleared right after the copy so later tests run without it.
        SetCopyFaults(&watch);
        const int code = fromMemory ? WriteFileNoReplace(target, bytes)
                                    : FDevice->CopyIpodPathFile(QStringLiteral(":iPod_Control:Music:F00:A.m4a"), target);
        SetCopyFaults(nullptr);
        QCOMPARE(code, flushError);
        QVERIFY(watch.Steps.contains(TCopyStep::Flush));
        // The first Flush is at the last index, so there is a single Flush and nothing follows it;
        // Finish comes just before.
        QCOMPARE(watch.Steps.indexOf(TCopyStep::Flush), watch.Steps.size() - 1);
        QCOMPARE(watch.Steps.at(watch.Steps.size() - 2), TCopyStep::Finish);
        QVERIFY(!watch.TargetAtFlush);
        // At flush the partial file already holds all 300 KiB.
        QCOMPARE(watch.PartialBytesAtFlush, qint64(bytes.size()));
        if (flushError == 0)
            QCOMPARE(ReadFile(target), bytes);
        else
            QCOMPARE(QDir(FTarget).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void missingSourceGivesTheSystemCode()
    {
        // The missing source's ENOENT is passed through as the copy's result.
        QCOMPARE(FDevice->CopyIpodPathFile(QStringLiteral(":iPod_Control:Music:F00:GONE.mp3"),
                                           FTarget + QStringLiteral("/Gone.mp3")),
                 ENOENT);
        QCOMPARE(QDir(FTarget).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void pathsThatLeaveTheDeviceAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        // Each row tries to leave the iPod: by "..", by backslash "..", or through a link inside
        // the device to a folder outside it.
        QTest::addRow("step up") << "/../outside.txt";
        QTest::addRow("step up in the middle") << "/iPod_Control/../../outside.txt";
        QTest::addRow("backslash step up") << "\\iPod_Control\\..\\..\\outside.txt";
        QTest::addRow("link to a folder outside") << "/iPod_Control/escape/outside.txt";
    }

    void pathsThatLeaveTheDeviceAreRefused()
    {
        QFETCH(QString, path);
        WriteFile(FTemp->filePath(QStringLiteral("outside.txt")), "private");
        // iPod_Control/escape points to the temporary folder, where outside.txt lies, so the last
        // row reaches it only through the link.
        QFile::link(FTemp->path(), FIpod + QStringLiteral("/iPod_Control/escape"));

        TMemoryStream stream;
        // The stale bytes must be gone after a refused read.
        stream.SetBuffer("stale");
        QVERIFY(!FDevice->ReadDeviceFile(path, stream));
        QVERIFY(stream.IsEmpty());
        // An exact match works because init gives an empty log; a single "Not found" entry with
        // the path as given is expected.
        QCOMPARE(FDevice->ErrorLog, QStringLiteral("\r\nNot found: ") + path);
        QVERIFY(!FDevice->DeviceFileExists(path));

        QString colonPath = path;
        // The same path in the colon form taken by the iPod-path calls.
        colonPath.replace(u'/', u':').replace(u'\\', u':');
        QVERIFY(FDevice->CopyIpodPathFile(colonPath, FTarget + QStringLiteral("/x.txt")) != 0);
        QVERIFY(!QFileInfo::exists(FTarget + QStringLiteral("/x.txt")));
        QCOMPARE(FDevice->IpodPathFileSize(colonPath), 0);
    }

    void folderNamesMatchWithoutRegardToCase()
    {
        // The stored name mixes cases; folder and file names are looked up below with different
        // cases.
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/abcd.MP3"), PatternBytes(10));
        TMemoryStream stream;
        QVERIFY(FDevice->ReadDeviceFile(QStringLiteral("\\IPOD_CONTROL\\music\\f00\\ABCD.mp3"), stream));
        QCOMPARE(stream.Bytes(), PatternBytes(10));
        QCOMPARE(FDevice->IpodPathFileSize(QStringLiteral(":iPod_Control:MUSIC:F00:abcd.mp3")), 10);
    }

    void largeFilesAreReadWhole_data()
    {
        QTest::addColumn<bool>("vanishes");
        QTest::addRow("file cut to nothing while held") << false;
        QTest::addRow("file removed while held") << true;
    }

    void largeFilesAreReadWhole()
    {
        // A database that shrinks or goes while it is parsed (the iPod
        // pulled, another program rewriting it) must not take the process
        // down: a mapping would raise SIGBUS on the next touch of a lost page.
        QFETCH(bool, vanishes);
        // 9 MiB of pattern bytes.
        const QByteArray big = PatternBytes(9 << 20, 'k');
        const QString path = FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB");
        WriteFile(path, big);
        TMemoryStream stream;
        bool compressed = true;
        QVERIFY(FDevice->ReadMusicDb(stream, compressed));
        // Only iTunesDB exists, so the flag is cleared.
        QVERIFY(!compressed);
        // The source is cut or removed after the read; the stream must still hold every byte.
        if (vanishes)
            QVERIFY(QFile::remove(path));
        else
            QVERIFY(QFile::resize(path, 0));
        QVERIFY(stream.Bytes() == big);
        stream.Clear();
        QVERIFY(stream.IsEmpty());
    }

    void readMusicDbPrefersTheCompressedFile_data()
    {
        QTest::addColumn<bool>("withCompressed");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("log");
        QTest::addRow("compressed present") << true << QByteArray("cdb") << "";
        // Without iTunesCDB the read still succeeds from iTunesDB, but the failed lookup of
        // iTunesCDB is logged.
        QTest::addRow("plain only") << false << QByteArray("db") << "\r\nNot found: /iPod_Control/iTunes/iTunesCDB";
    }

    void readMusicDbPrefersTheCompressedFile()
    {
        QFETCH(bool, withCompressed);
        QFETCH(QByteArray, expected);
        QFETCH(QString, log);
        WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), "db");
        if (withCompressed)
            WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesCDB"), "cdb");
        TMemoryStream stream;
        bool compressed = false;
        QVERIFY(FDevice->ReadMusicDb(stream, compressed));
        QCOMPARE(compressed, withCompressed);
        QCOMPARE(stream.Bytes(), expected);
        QCOMPARE(FDevice->ErrorLog, log);
    }

    void readImageFileKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("kind");
        // The kind comes from the extension without regard to case: 1 to 5 for the listed formats,
        // 0 for HEIC or an unreadable file.
        QTest::addRow("upper-case JPEG") << "a.JPEG" << true << 1;
        QTest::addRow("jpg") << "a.jpg" << true << 1;
        QTest::addRow("tiff") << "a.tif" << true << 2;
        QTest::addRow("png") << "a.png" << true << 3;
        QTest::addRow("gif") << "a.gif" << true << 4;
        QTest::addRow("bmp") << "a.bmp" << true << 5;
        QTest::addRow("heic is not handled") << "a.heic" << true << 0;
        QTest::addRow("jpg that cannot be read") << "missing.jpg" << false << 0;
    }

    void readImageFileKinds()
    {
        QFETCH(QString, name);
        QFETCH(bool, present);
        QFETCH(int, kind);
        if (present)
            WriteFile(FIpod + QStringLiteral("/DCIM/100APPLE/") + name, "pixels");
        TMemoryStream stream;
        QCOMPARE(FDevice->ReadImageFile(QStringLiteral("/DCIM/100APPLE/") + name, stream), kind);
    }

    void thumbnailBlocksFromOneOpenFile()
    {
        const QByteArray thumbs = PatternBytes(4096);
        WriteFile(FIpod + QStringLiteral("/Photos/Thumbs/F1019_1.ithmb"), thumbs);
        // No such thumbnail file: false with a "File not found" entry naming it.
        QVERIFY(!FDevice->OpenThumbFile(QStringLiteral("F1020_1"), 1024));
        QCOMPARE(FDevice->ErrorLog, QStringLiteral("\r\nFile not found: F1020_1"));

        QVERIFY(FDevice->OpenThumbFile(QStringLiteral("F1019_1"), 1024));
        QByteArray block;
        // Count 1024 at offset 2048 gives bytes 2048 to 3071; the next read at offset 0 shows that
        // reads are not tied to the previous position.
        QVERIFY(FDevice->ReadThumbBlock(1024, block, 2048));
        QCOMPARE(block, thumbs.mid(2048, 1024));
        QVERIFY(FDevice->ReadThumbBlock(1024, block, 0));
        QCOMPARE(block, thumbs.left(1024));
        // A block that runs past the end of the file is short: refused.
        QVERIFY(!FDevice->ReadThumbBlock(1024, block, 3584));
        // A count from a damaged database, far beyond the file.
        QVERIFY(!FDevice->ReadThumbBlock(qint64(1) << 40, block, 0));
        FDevice->CloseThumbFile();
        // After CloseThumbFile no block can be read.
        QVERIFY(!FDevice->ReadThumbBlock(16, block, 0));
    }

    void checkDestination_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the temporary folder; {ipod} for the iPod
        QTest::addColumn<qint64>("needed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("textStart");
        // The folder is created and the text, in and out, becomes the folder path with a trailing
        // slash.
        QTest::addRow("new folder is created") << "out/new" << qint64(1) << true << "{tmp}/out/new/";
        QTest::addRow("folder on the iPod") << "{ipod}/Music" << qint64(1) << false << "{ipod} is your iPod.\r";
        // 2^60 bytes is more than any disk holds; the text starts with the folder path, followed
        // by the message checked below.
        QTest::addRow("more than the free space") << "out" << (qint64(1) << 60) << false << "/";
        // afile is a regular file, so no folder can be made below it.
        QTest::addRow("below a file") << "afile/sub" << qint64(1) << false
                                      << "Can not create the folder: {tmp}/afile/sub\rPlease choose another place.";
    }

    void checkDestination()
    {
        QFETCH(QString, folder);
        QFETCH(qint64, needed);
        QFETCH(bool, accepted);
        QFETCH(QString, textStart);
        WriteFile(FTemp->filePath(QStringLiteral("afile")), "x");
        auto expand = [&](QString text) {
            return text.replace(QStringLiteral("{ipod}"), FIpod).replace(QStringLiteral("{tmp}"), FTemp->path());
        };
        QString text = expand(folder);
        // Relative folders are resolved inside the temporary folder.
        if (!text.startsWith(u'/'))
            text = FTemp->filePath(text);
        QCOMPARE(FDevice->CheckDestination(text, needed), accepted);
        QVERIFY2(text.startsWith(expand(textStart)), qPrintable(text));
        if (!accepted && textStart == u'/')
            QVERIFY(text.contains(QStringLiteral(" hasn't enough free disk space to save all the selected items.\r"
                                                 "Please choose another place to try again.")));
    }

    void cameraRollAndRecordings()
    {
        // Only IMG_0001.JPG and IMG_0002.MOV are expected in the roll; the THM and dat files are
        // left out.
        for (const char *name : {"DCIM/100APPLE/IMG_0001.JPG", "DCIM/100APPLE/IMG_0001.THM", "DCIM/101APPLE/IMG_0002.MOV",
                                 "DCIM/101APPLE/INFO.dat", "Recordings/Memo 1.m4a", "Recordings/Memo 2.M4A",
                                 "Recordings/notes.txt"})
            WriteFile(FIpod + u'/' + QLatin1String(name), "x");
        // The stale entry is dropped: the roll is rebuilt from full paths across both DCIM
        // subfolders.
        QStringList roll{QStringLiteral("stale")};
        QCOMPARE(FDevice->ListCameraRoll(roll), 2);
        QCOMPARE(roll, (QStringList{FIpod + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"),
                                    FIpod + QStringLiteral("/DCIM/101APPLE/IMG_0002.MOV")}));
        QVERIFY(FDevice->HasDcim());
        QCOMPARE(FDevice->CopyDeviceFile(roll.first(), FTarget + QStringLiteral("/IMG_0001.JPG")), 0);
        // A full path off the device is not copied.
        QCOMPARE(FDevice->CopyDeviceFile(FTemp->filePath(QStringLiteral("IPOD/../afile")),
                                         FTarget + QStringLiteral("/afile")),
                 ENOENT);

        QStringList memos{QStringLiteral("kept")};
        // Here the old entry is kept and bare names are appended; .m4a matches without regard to
        // case, notes.txt is skipped, and the result, 3, equals the list's final size.
        QCOMPARE(FDevice->ListRecordings(memos), 3);
        QCOMPARE(memos, (QStringList{"kept", "Memo 1.m4a", "Memo 2.M4A"}));
    }

    void mountedIpodHasNoMediaFolders()
    {
        bool isFolder = true;
        QString base = FTarget + QStringLiteral("/Book");
        // On a mounted iPod the media item is not copied: the result is 1, isFolder is cleared,
        // and the Books and Ringtones lists are empty.
        QCOMPARE(FDevice->CopyMediaItem(QStringLiteral("/Books/x.epub"), base, isFolder, 10), 1);
        QVERIFY(!isFolder);
        QVERIFY(FDevice->FetchBooksPlist(false).isEmpty());
        QVERIFY(FDevice->FetchRingtonesPlist().isEmpty());
    }

    void partialNamesAreRecognised()
    {
        // The hidden partial name that the flush test looks for in the target folder.
        QVERIFY(IsPartialCopyName(QStringLiteral(".velmora-abc123.part")));
        QVERIFY(!IsPartialCopyName(QStringLiteral("Song.mp3")));
    }

private:
    std::unique_ptr<TTestIpod> FFixture;
    QTemporaryDir *FTemp = nullptr;
    TIpodDevice *FDevice = nullptr;
    QString FIpod, FTarget;
};

QTEST_GUILESS_MAIN(TestDeviceFiles)
#include "tst_devicefiles.moc"
