// Copying checked tracks into a folder under the naming schemes.
#include "filetree.h"
#include "testipod.h"
#include "itunesdbwriter.h"
#include "musicdb.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// One track for Load: with FileOnDevice false no file is written on the iPod, so copying it fails,
// and Size is both the size in the database and the number of bytes written.
struct TTrackSpec {
    QString Title, Artist, Album;
    QString Extension = QStringLiteral(".mp3");
    bool FileOnDevice = true;
    quint32 Size = 1000;
};

} // namespace

class TestExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test starts from a freshly connected test iPod, and RetryPauseMs 0 keeps a retried copy
    // from waiting.
    void init()
    {
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FTemp = &FFixture->Temp;
        FIpod = FFixture->Root;
        FDevice = FFixture->Device.get();
        FTarget = FTemp->filePath(QStringLiteral("Out"));
        FDb = std::make_unique<TIpodMusicDb>(FDevice);
        FDb->RetryPauseMs = 0;
    }

    // The database goes first because it holds FDevice, which the fixture owns.
    void cleanup()
    {
        FDb.reset();
        FFixture.reset();
    }

    void safeNamePart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("part");
        QTest::addRow("the nine characters") << "AC/DC: Live?" << "AC_DC_ Live_";
        QTest::addRow("all nine") << "a\"b*c/d:e<f>g?h\\i|j" << "a_b_c_d_e_f_g_h_i_j";
        QTest::addRow("empty gives the unknown text") << "" << "Unknown Name";
        QTest::addRow("blanks only give an empty part") << "   " << "";
        QTest::addRow("blanks around are trimmed") << "  Song  " << "Song";
        QTest::addRow("41 characters are kept") << QString(41, u'x') << QString(41, u'x');
        QTest::addRow("42 characters are cut to 41") << QString(41, u'x') + u'y' << QString(41, u'x');
        // The cut at 41 leaves 40 x and one blank, and trimming that blank leaves 40.
        QTest::addRow("cut, then trimmed") << QString(40, u'x') + QStringLiteral("  tail") << QString(40, u'x');
        QTest::addRow("characters above U+00FF are kept") << "夜に駆ける／" << "夜に駆ける／";
        QTest::addRow("dot names the folder itself") << "." << "_";
        QTest::addRow("two dots name the parent") << ".." << "__";
        QTest::addRow("dots with blanks") << " ... " << "___";
        QTest::addRow("dots inside are fine") << "...And Justice" << "...And Justice";
        // A NUL would end the name where the system reads it.
        QTest::addRow("control characters, NUL included")
            << QStringLiteral("Live") + QChar(0) + QStringLiteral("Tape") + QChar(0x1B) + QChar(0x7F) + QChar(u'\n')
                   + QStringLiteral("x") + QChar(0x1F)
            << "Live_Tape___x_";
        QTest::addRow("a playlist name on two lines") << "Road\r\nTrip" << "Road__Trip";
        // The guitar takes two UTF-16 units, at places 41 and 42, so a cut at 41 would split it;
        // the whole character is dropped, leaving 40 x.
        QTest::addRow("no half character at the cut")
            << QString(40, u'x') + QStringLiteral("🎸 more") << QString(40, u'x');
    }

    void safeNamePart()
    {
        QFETCH(QString, value);
        QFETCH(QString, part);
        // The suffix " Name" is what turns the empty row into "Unknown Name".
        QCOMPARE(TIpodMusicDb::SafeNamePart(value, QStringLiteral(" Name")), part);
    }

    // The second track has no title, artist or album, so each scheme shows the unknown text for
    // all three parts; a scheme past 7 (here 9) names files like scheme 1.
    void schemes_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QStringList>("files");
        const QStringList full{"Back in Black", "AC/DC", "Hells Bells"};
        QTest::addRow("0: artist and album folders")
            << 0 << QStringList{"AC_DC/Back in Black/Hells Bells.mp3", "Unknown Artist/Unknown Album/Unknown Name.mp3"};
        QTest::addRow("1: song name") << 1 << QStringList{"Hells Bells.mp3", "Unknown Name.mp3"};
        QTest::addRow("2: artist - song") << 2 << QStringList{"AC_DC - Hells Bells.mp3", "Unknown Artist - Unknown Name.mp3"};
        QTest::addRow("3: song - artist") << 3 << QStringList{"Hells Bells - AC_DC.mp3", "Unknown Name - Unknown Artist.mp3"};
        QTest::addRow("4: album - artist - song")
            << 4 << QStringList{"Back in Black - AC_DC - Hells Bells.mp3", "Unknown Album - Unknown Artist - Unknown Name.mp3"};
        QTest::addRow("5: artist - album - song")
            << 5 << QStringList{"AC_DC - Back in Black - Hells Bells.mp3", "Unknown Artist - Unknown Album - Unknown Name.mp3"};
        QTest::addRow("6: song - album - artist")
            << 6 << QStringList{"Hells Bells - Back in Black - AC_DC.mp3", "Unknown Name - Unknown Album - Unknown Artist.mp3"};
        QTest::addRow("7: song - artist - album")
            << 7 << QStringList{"Hells Bells - AC_DC - Back in Black.mp3", "Unknown Name - Unknown Artist - Unknown Album.mp3"};
        QTest::addRow("out of range: like 1") << 9 << QStringList{"Hells Bells.mp3", "Unknown Name.mp3"};
    }

    // ExportTracks returns the number of tracks copied; a copied track gets its LocalPath under
    // the target and TransferState 1.
    void schemes()
    {
        QFETCH(int, scheme);
        QFETCH(QStringList, files);
        Load({{QStringLiteral("Hells Bells"), QStringLiteral("AC/DC"), QStringLiteral("Back in Black")},
              {QString(), QString(), QString()}});
        FDb->NamingScheme = quint8(scheme);
        QCOMPARE(FDb->ExportTracks(), 2);
        files.sort();
        QCOMPARE(FilesBelow(FTarget), files);
        QVERIFY(FDb->Tracks[0].LocalPath.startsWith(FTarget + u'/'));
        QVERIFY(QFileInfo::exists(FDb->Tracks[0].LocalPath));
        QCOMPARE(FDb->Tracks[0].TransferState, 1);
    }

    // Each ".." part becomes "__", so no part of the path can climb out of the target folder.
    void dotNamesStayInsideTheTarget()
    {
        Load({{QStringLiteral(".."), QStringLiteral(".."), QStringLiteral("..")}});
        FDb->NamingScheme = 0;
        QCOMPARE(FDb->ExportTracks(), 1);
        QCOMPARE(FilesBelow(FTarget), QStringList{"__/__/__.mp3"});
    }

    void longNamesAreCutToTheByteBudget_data()
    {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("extension");
        // Rows are chosen so the cut lands on a character boundary: with .mp3 the budget is 255 -
        // 4 - 7 = 244 bytes, and for scheme 4 album 82 + 3 + artist 82 + 3 = 170 leaves 74 bytes,
        // 37 é of the title.
        const QString twoByte = QString(41, QChar(0x00E9));   // é: 82 bytes of UTF-8
        const QString threeByte = QString(41, QChar(0x97F3)); // 音: 123 bytes
        QTest::addRow("album - artist - title in two-byte letters")
            << 4 << twoByte << twoByte << twoByte << ".mp3";
        QTest::addRow("title - artist - album in three-byte letters")
            << 7 << QStringLiteral("Long plain title") + QString(24, u'x') << threeByte << threeByte << ".mp3";
        QTest::addRow("a longer extension leaves less")
            << 4 << u'x' + QString(40, QChar(0x00E9)) << twoByte << twoByte << ".flac";
    }

    // A joined name longer than a file name may be is cut to exactly what is
    // left of the file system's 255 bytes once the extension and room for
    // the number of a duplicate are taken off: not shorter, and never so
    // long that a duplicate's number would not fit.
    void longNamesAreCutToTheByteBudget()
    {
        QFETCH(int, scheme);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, extension);
        // Two tracks of one name and different sizes: the second is numbered.
        Load({{title, artist, album, extension}, {title, artist, album, extension, true, 999}});
        FDb->NamingScheme = quint8(scheme);
        QCOMPARE(FDb->ExportTracks(), 2);
        const int budget = 255 - int(extension.toUtf8().size()) - 7; // 7: digits of the highest duplicate number
        const QString first = QFileInfo(FDb->Tracks[0].LocalPath).fileName();
        const QString second = QFileInfo(FDb->Tracks[1].LocalPath).fileName();
        QVERIFY(first.endsWith(extension));
        const QString name = first.chopped(extension.size());
        QCOMPARE(name.toUtf8().size(), budget);
        QCOMPARE(second, name + u'1' + extension);
        QCOMPARE(FilesBelow(FTarget), (QStringList{first, second}));
        // The cut keeps the front of the joined name, whole characters only.
        const QString joined = scheme == 4 ? album + QStringLiteral(" - ") + artist + QStringLiteral(" - ") + title
                                           : title + QStringLiteral(" - ") + artist + QStringLiteral(" - ") + album;
        QVERIFY(joined.startsWith(name));
    }

    // All 50 tracks have no file on the device, so each fails with code 2 (ENOENT); the log keeps
    // the first 40 in order, every track stays at TransferState 0, and the target gets no files.
    void failuresAreLoggedUpToForty()
    {
        QList<TTrackSpec> specs;
        for (int i = 0; i < 50; ++i)
            specs.append({QStringLiteral("Gone %1").arg(i), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral(".mp3"), false});
        Load(specs);
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->ExportTracks(), 0);
        QCOMPARE(FDb->ErrorLog.count(QStringLiteral(": Err ")), 40);
        QVERIFY(FDb->ErrorLog.startsWith(QStringLiteral("\r\nGone 0: Err 2\r\nGone 1: Err 2")));
        for (int i = 0; i < 50; ++i)
            QCOMPARE(FDb->Tracks[i].TransferState, 0);
        QCOMPARE(FilesBelow(FTarget), QStringList());
    }

    // Unchecking track 1 makes the total 9, and checked tracks are counted 1/9, 2/9 and so on. The
    // stop set during the third report still lets that track finish, which gives 3, while the next
    // track and the unchecked one stay at TransferState -1.
    void cancelDuringTrackNStopsAfterIt()
    {
        QList<TTrackSpec> specs;
        for (int i = 0; i < 10; ++i)
            specs.append({QStringLiteral("Song %1").arg(i), QStringLiteral("A"), QStringLiteral("B")});
        Load(specs);
        FDb->UncheckItem(1);
        QStringList reports;
        FDb->OnProgress = [&](const QString &text) {
            reports << text;
            if (reports.size() == 3)
                FDb->StopRequested = true;
        };
        QCOMPARE(FDb->ExportTracks(), 3);
        QCOMPARE(reports, (QStringList{"1/9  Song 0", "2/9  Song 2", "3/9  Song 3"}));
        QCOMPARE(FDb->Tracks[3].TransferState, 1);
        QCOMPARE(FDb->Tracks[4].TransferState, -1);
        QCOMPARE(FDb->Tracks[1].TransferState, -1);
    }

    // An .epub location on a mounted iPod fails with code 1 and is not copied.
    void aBookOnAMountedIpodIsNotCopied()
    {
        Load({{QStringLiteral("Moby Dick"), QString(), QString(), QStringLiteral(".epub")}});
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->ExportTracks(), 0);
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\nMoby Dick: Err 1"));
        QCOMPARE(FDb->Tracks[0].TransferState, 0);
    }

    // A 64 KiB file-size limit makes writing the 1 MiB track fail with EFBIG, and ignoring SIGXFSZ
    // keeps the signal from ending the process. The export goes on with the third track, and no
    // partial Big.mp3 is left behind.
    void aFullDiskFailsThatTrackAndLeavesNoPartialFile()
    {
        Load({{QStringLiteral("Small"), QString(), QString()},
              {QStringLiteral("Big"), QString(), QString(), QStringLiteral(".mp3"), true, 1 << 20},
              {QStringLiteral("Small too"), QString(), QString()}});
        FDb->NamingScheme = 1;
        FDb->ErrorLog.clear();
        struct rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const int copied = FDb->ExportTracks();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        QCOMPARE(copied, 2);
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\nBig: Err %1").arg(EFBIG));
        QCOMPARE(FilesBelow(FTarget), (QStringList{"Small too.mp3", "Small.mp3"}));
    }

    // A plain file named Artist blocks the folder Artist/Album, and that stops the whole export
    // with a "[X] Copy stopped at" entry rather than an error for the one track.
    void schemeZeroFolderThatCannotBeMade()
    {
        Load({{QStringLiteral("Song"), QStringLiteral("Artist"), QStringLiteral("Album")}});
        WriteFile(FTarget + QStringLiteral("/Artist"), "a file where the folder would go");
        FDb->NamingScheme = 0;
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->ExportTracks(), 0);
        QCOMPARE(FDb->Tracks[0].TransferState, 0);
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\n[X] Copy stopped at: Song\r\n Program cannot create folder: ")
                                    + FTarget + QStringLiteral("/Artist/Album"));
    }

    void booksArePackedOnce_data()
    {
        // Only the marker "same" or "other" matters: it picks whether the planted Book.epub has
        // the packed size or 3 bytes more.
        QTest::addColumn<QByteArray>("existing"); // content of an existing "Book.epub", or null
        QTest::addColumn<QStringList>("files");
        QTest::addRow("no book yet") << QByteArray() << QStringList{"Book.epub"};
        QTest::addRow("same size: already there") << QByteArray("same") << QStringList{"Book.epub"};
        QTest::addRow("other size: numbered") << QByteArray("other") << QStringList{"Book.epub", "Book_1.epub"};
    }

    void booksArePackedOnce()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QStringList, files);
        QTemporaryDir trash;
        // The unpacked folder is moved to the trash, so the trash is pointed at a throwaway folder
        // through XDG_DATA_HOME.
        qputenv("XDG_DATA_HOME", trash.path().toUtf8());
        const QString target = FTarget + u'/';
        QDir().mkpath(target);
        FDb->TargetFolder = target;
        const QString folder = target + QStringLiteral("Book/");
        WriteFile(folder + QStringLiteral("mimetype"), "application/epub+zip");
        WriteFile(folder + QStringLiteral("OEBPS/chapter1.xhtml"), PatternBytes(5000));
        if (!existing.isNull()) {
            // Pack once to learn the size, then plant a file of that size or another.
            QVERIFY(FDb->PackBookFolder(folder, target + QStringLiteral("Probe"), QStringLiteral(".epub")));
            const qint64 size = QFileInfo(target + QStringLiteral("Probe.epub")).size();
            QFile::remove(target + QStringLiteral("Probe.epub"));
            // Packing the probe sent the folder to the trash, so it is written again before the
            // real pack.
            WriteFile(folder + QStringLiteral("mimetype"), "application/epub+zip");
            WriteFile(folder + QStringLiteral("OEBPS/chapter1.xhtml"), PatternBytes(5000));
            WriteFile(target + QStringLiteral("Book.epub"), QByteArray(existing == "same" ? size : size + 3, 'x'));
        }
        QVERIFY(FDb->PackBookFolder(folder, target + QStringLiteral("Book"), QStringLiteral(".epub")));
        QCOMPARE(FilesBelow(FTarget), files);
        QVERIFY(!QFileInfo::exists(folder)); // the unpacked copy went to the trash
        const QString packed = target + files.last();
        // With the same size the existing file is kept as it is, only 'x' bytes, so only a freshly
        // packed file is checked for the ZIP signature "PK".
        if (existing != "same") {
            QFile zipFile(packed);
            QVERIFY(zipFile.open(QIODevice::ReadOnly));
            QCOMPARE(zipFile.read(2), QByteArray("PK"));
        }
        qunsetenv("XDG_DATA_HOME");
    }

    void bookExtension_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("extension");
        QTest::addRow("file") << "Books/Moby Dick.pdf" << ".pdf";
        // A location without an extension is an unpacked book folder on the device, and it is
        // packed as .epub.
        QTest::addRow("folder on the device") << "Books/ABCDEF" << ".epub";
    }

    void bookExtension()
    {
        QFETCH(QString, location);
        QFETCH(QString, extension);
        QCOMPARE(TIpodMusicDb::BookExtension(location), extension);
    }

    // A copy that fails with an I/O error (a device that stalls for a
    // moment) is tried once more after a pause; other errors are not.
    void ioErrorIsRetriedOnceAfterAPause_data()
    {
        // Codes 5 (EIO) and 28 (ENOSPC); pauses lists the waits the hook must record, and copied
        // is the expected result of ExportTracks.
        QTest::addColumn<QList<int>>("failures"); // injected codes before the real copy runs
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<int>("copied");
        QTest::addColumn<QString>("log");
        QTest::addRow("first EIO, second succeeds") << QList<int>{EIO} << QList<int>{3000} << 1 << "";
        QTest::addRow("EIO twice") << QList<int>{EIO, EIO} << QList<int>{3000} << 0 << "\r\nHells Bells: Err 5";
        QTest::addRow("another error is not retried") << QList<int>{ENOSPC} << QList<int>{} << 0
                                                      << "\r\nHells Bells: Err 28";
    }

    void ioErrorIsRetriedOnceAfterAPause()
    {
        QFETCH(QList<int>, failures);
        QFETCH(QList<int>, pauses);
        QFETCH(int, copied);
        QFETCH(QString, log);
        Load({{QStringLiteral("Hells Bells"), QStringLiteral("AC/DC"), QStringLiteral("Back in Black")}});
        FDb->RetryPauseMs = 3000;
        QList<int> paused;
        int calls = 0;
        FDb->Pause = [&](int ms) { paused << ms; };
        // The hook returns the injected codes in order and then falls through to the device's real
        // copy, so calls counts every attempt.
        FDb->CopyTrackFile = [&](const QString &location, QString &name, qint64 size) {
            if (calls++ < failures.size())
                return failures[calls - 1];
            return FDevice->CopyFileUnique(location, name, size);
        };
        FDb->ErrorLog.clear();
        QCOMPARE(FDb->ExportTracks(), copied);
        QCOMPARE(paused, pauses);
        // An error other than EIO ends after one attempt; with EIO there is exactly one retry, and
        // in "EIO twice" both attempts are injected.
        QCOMPARE(calls, failures.size() == 1 && failures[0] != EIO ? 1 : 2);
        QCOMPARE(FDb->ErrorLog, log);
        QCOMPARE(FilesBelow(FTarget).size(), copied);
    }

    void typedFoldersAreMadeAbsoluteFirst_data()
    {
        QTest::addColumn<QString>("typed");
        // Example: "~" must become <place>/home/, because PrepareTarget rewrites the folder in
        // place as an absolute path ending in a slash.
        QTest::addColumn<QString>("underTemp"); // where it must land; empty: refused
        QTest::addRow("tilde and a folder") << "~/Music/ipod" << "home/Music/ipod/";
        QTest::addRow("tilde alone") << "~" << "home/";
        QTest::addRow("relative to the current folder") << "rel/music" << "cwd/rel/music/";
        QTest::addRow("below a plain file") << "cwd/plain.txt/music" << "";
    }

    void typedFoldersAreMadeAbsoluteFirst()
    {
        QFETCH(QString, typed);
        QFETCH(QString, underTemp);
        QTemporaryDir place;
        QDir().mkpath(place.filePath(QStringLiteral("home")));
        QDir().mkpath(place.filePath(QStringLiteral("cwd")));
        WriteFile(place.filePath(QStringLiteral("cwd/plain.txt")), "x");
        // HOME and the current folder are moved under the temporary place and restored before any
        // check, so a failure cannot leak them into later tests.
        const QByteArray home = qgetenv("HOME");
        const QString cwd = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(place.filePath(QStringLiteral("home"))));
        QDir::setCurrent(place.filePath(QStringLiteral("cwd")));
        // Rows starting with "cwd/" are made absolute here, so the refused case names a real path
        // below plain.txt.
        if (typed.startsWith(QStringLiteral("cwd/")))
            typed = place.filePath(typed);
        QString folder = typed;
        const bool ok = FDb->PrepareTarget(folder);
        qputenv("HOME", home);
        QDir::setCurrent(cwd);
        if (underTemp.isEmpty()) {
            QVERIFY(!ok);
            QVERIFY2(folder.startsWith(QStringLiteral("Can not create the folder: ")), qPrintable(folder));
            return;
        }
        QVERIFY2(ok, qPrintable(folder));
        QCOMPARE(folder, place.filePath(underTemp));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // PrepareTarget adds the slash and sets TargetFolder. A folder on the iPod is refused with a
    // message in the string, and TargetFolder keeps its previous value.
    void prepareTargetAndTheDefaultFolder()
    {
        Load({{QStringLiteral("Song"), QString(), QString()}});
        QString folder = FTemp->filePath(QStringLiteral("new/music"));
        QVERIFY(FDb->PrepareTarget(folder));
        QCOMPARE(FDb->TargetFolder, FTemp->filePath(QStringLiteral("new/music/")));
        QString onIpod = FIpod + QStringLiteral("/Music");
        const QString before = FDb->TargetFolder;
        QVERIFY(!FDb->PrepareTarget(onIpod));
        QVERIFY(onIpod.contains(QStringLiteral(" is your iPod.")));
        QCOMPARE(FDb->TargetFolder, before);

        // Test mode points the standard locations at throwaway folders, so creating iTunes/iTunes
        // Media does not touch the user's music.
        QStandardPaths::setTestModeEnabled(true);
        // The XDG music folder itself, with no iTunes subfolders, also where
        // an iTunes folder happens to exist.
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + u'/';
        QCOMPARE(TIpodDevice::DefaultTargetFolder(false), music);
        QCOMPARE(TIpodDevice::DefaultTargetFolder(true),
                 QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + u'/');
        QDir().mkpath(music + QStringLiteral("iTunes/iTunes Media"));
        // The default stays the music folder itself even though an iTunes Media folder exists.
        QCOMPARE(FDb->DefaultMusicFolder(), music);
        QDir(music + QStringLiteral("iTunes")).removeRecursively();
        QStandardPaths::setTestModeEnabled(false);
    }

private:
    // Writes the tracks into the iPod's database (and their files), loads
    // the library and points the export at the target folder.
    void Load(const QList<TTrackSpec> &specs)
    {
        // Clearing the target first matters because some tests call Load and then count every file
        // below it.
        QDir(FTarget).removeRecursively();
        TITunesDbWriter writer;
        for (int i = 0; i < specs.size(); ++i) {
            const TTrackSpec &entry = specs[i];
            TDbTrack track;
            track.Id = quint32(i + 1);
            track.Title = entry.Title;
            track.Artist = entry.Artist;
            track.Album = entry.Album;
            track.Size = entry.Size;
            // The database stores colon paths, which map to iPod_Control/Music/F00/T<index><ext>,
            // the file written just below.
            track.Location = QStringLiteral(":iPod_Control:Music:F00:T%1%2").arg(i).arg(entry.Extension);
            if (entry.FileOnDevice)
                WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/T%1%2").arg(i).arg(entry.Extension),
                          PatternBytes(entry.Size));
            writer.Tracks << track;
        }
        WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());
        // A new database replaces the one from init, so any setting such as NamingScheme or
        // RetryPauseMs must be made after Load, as the tests do.
        FDb = std::make_unique<TIpodMusicDb>(FDevice);
        FDb->RetryPauseMs = 0;
        QVERIFY(FDb->LoadMediaLibrary(true));
        QString folder = FTarget;
        // PrepareTarget sets TargetFolder, so the export writes below FTarget.
        QVERIFY(FDb->PrepareTarget(folder));
    }

    std::unique_ptr<TTestIpod> FFixture;
    // FTemp and FDevice point into the fixture and are valid only until cleanup resets it.
    QTemporaryDir *FTemp = nullptr;
    TIpodDevice *FDevice = nullptr;
    QString FIpod, FTarget;
    std::unique_ptr<TIpodMusicDb> FDb;
};

// A GUI-less test main: no window system is needed for these tests.
QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
