// The device's playlists saved as M3U8 and XSPF files beside an export.
#include "testipod.h"
#include "itunesdbwriter.h"
#include "musicdb.h"

#include <QDirIterator>
#include <QtTest>

#include <pugixml.hpp>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

struct TSpec {
    QString Title, Artist, Album;
    bool FileOnDevice = true;
};

// Tracks 1 to 7 of the fixture, by id.
const QList<TSpec> kTracks{
    {QStringLiteral("Über Café"), QStringLiteral("Sigur Rós"), QStringLiteral("( )")},     // 1
    {QStringLiteral("夜に駆ける"), QStringLiteral("YOASOBI"), QStringLiteral("THE BOOK")},   // 2
    {QStringLiteral("Gone"), QStringLiteral("Nobody"), QStringLiteral("Lost"), false},       // 3: fails
    {QStringLiteral("Earlier"), QStringLiteral("AC/DC"), QStringLiteral("Back in Black")},  // 4: already copied
    {QStringLiteral("Unticked"), QStringLiteral("Someone"), QStringLiteral("Else")},         // 5: not ticked
    {QStringLiteral("Riff & <Roll> 🎸"), QStringLiteral("Stromae"), QStringLiteral("Racine carrée")}, // 6
    {QStringLiteral("Line\nBreak\u0001"), QStringLiteral("Ctrl"), QStringLiteral("Chars")},  // 7
};

const QString kFavourites = QStringLiteral("Favourites ★ Ünïcødé");
const QString kRoadTrip = QStringLiteral("Road Trip: Part 1/2");

// Returns the sorted names of plain files in the folder, hidden ones included, so a test can
// compare against an ordered list and any stray hidden file also shows up; subfolders are not
// listed.
QStringList FilesIn(const QString &folder)
{
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    return files;
}

// Gives an empty array when the file cannot be opened, so a missing file fails the comparison that
// follows instead of stopping the test.
QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entries of a playlist file, as paths relative to it.
QStringList Entries(const QString &path)
{
    // Every playlist file's entries come back in one form, relative paths, so the same expected
    // list serves both M3U8 and XSPF rows.
    QStringList entries;
    // The extension picks the format: anything not ending in .m3u8 is parsed as XSPF.
    if (path.endsWith(QStringLiteral(".m3u8"))) {
        const QString text = QString::fromUtf8(Read(path));
        // Lines starting with '#' are directives such as #EXTM3U, #PLAYLIST and #EXTINF, not
        // entries, and SkipEmptyParts drops the empty piece after the final newline.
        for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts))
            if (!line.startsWith(u'#'))
                entries << line;
        return entries;
    }
    pugi::xml_document document;
    const QByteArray bytes = Read(path);
    // A file that does not parse gives one marker entry rather than an empty list, so it can never
    // match an expected list by accident.
    if (!document.load_buffer(bytes.constData(), size_t(bytes.size())))
        return {QStringLiteral("(does not parse)")};
    // XSPF locations are percent-encoded URI references; decoding them yields the same relative
    // paths that M3U8 stores as plain text.
    for (const pugi::xpath_node &node : document.select_nodes("/playlist/trackList/track/location"))
        entries << QUrl::fromPercentEncoding(node.node().child_value());
    return entries;
}

} // namespace

// init runs before each test function and cleanup after it, so every test starts from a fresh
// device, a fresh export and no playlist files.
class TestPlaylistFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        // The export target is the "Out" folder of the fixture's temporary folder, and the
        // playlist files are expected in its "Playlists" subfolder.
        FTarget = FFixture->Temp.filePath(QStringLiteral("Out"));
        FPlaylists = FTarget + QStringLiteral("/Playlists");

        TITunesDbWriter writer;
        // The smart flag defaults to false, so only "Top Rated" is built as a smart playlist.
        auto playlist = [](const QString &name, const QList<quint32> &ids, bool smart = false) {
            TDbPlaylist item;
            item.Name = name;
            item.TrackIds = ids;
            item.Smart = smart;
            return item;
        };
        // The master playlist gets every track id in the loop below, yet none of the expected file
        // lists holds a file for it.
        TDbPlaylist master = playlist(QStringLiteral("Anna's iPod"), {});
        for (int i = 0; i < kTracks.size(); ++i) {
            TDbTrack track;
            track.Id = quint32(i + 1);
            track.Title = kTracks[i].Title;
            track.Artist = kTracks[i].Artist;
            track.Album = kTracks[i].Album;
            // Sizes differ per track: track 4 (i = 3) gets 1003, which matches the earlier copy
            // written below with PatternBytes(1003, 'd'), where 'd' is 'a' + 3.
            track.Size = 1000 + quint32(i);
            // 61400 ms shows as 61 in #EXTINF lines, since 61.4 rounds to 61, and as "61400" in
            // the XSPF duration element.
            track.DurationMs = 61400;
            // The device file name follows the loop index, not the id, so track 1 lives in T0.mp3.
            track.Location = QStringLiteral(":iPod_Control:Music:F00:T%1.mp3").arg(i);
            // Track 3 (i = 2) gets no file on the device, so its copy fails during the export.
            if (kTracks[i].FileOnDevice)
                WriteFile(FFixture->Root + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i),
                          PatternBytes(track.Size, char('a' + i)));
            writer.Tracks << track;
            master.TrackIds << track.Id;
        }
        // The playlists cover each case the tests check: all tracks, an out-of-order subset, a
        // smart one, an empty one, one holding only the failed track and one holding only the
        // unticked track.
        writer.Playlists = {master,
                            playlist(kFavourites, {1, 2, 3, 4, 5, 6, 7}),
                            playlist(kRoadTrip, {4, 3, 1}),
                            playlist(QStringLiteral("Top Rated"), {1, 2}, true),
                            playlist(QStringLiteral("Nothing here yet"), {}),
                            playlist(QStringLiteral("Only the lost one"), {3}),
                            playlist(QStringLiteral("Only unticked"), {5})};
        WriteFile(FFixture->Root + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());

        // Track 4 was copied by an earlier run: its file is there already.
        WriteFile(FTarget + QStringLiteral("/AC_DC/Back in Black/Earlier.mp3"), PatternBytes(1003, 'd'));

        FDb = std::make_unique<TIpodMusicDb>(FFixture->Device.get());
        FDb->RetryPauseMs = 0;
        QVERIFY(FDb->LoadMediaLibrary(true));
        // The argument is a 0-based position: 4 is the fifth track, the unticked one.
        FDb->UncheckItem(4);
        // A copy is passed because PrepareTarget takes a modifiable QString, and FTarget must stay
        // as set above.
        QString folder = FTarget;
        QVERIFY(FDb->PrepareTarget(folder));
        // Scheme 0 places files as Artist/Album/Title, as the expected entries show, with '/' in a
        // name turned into '_' (so AC/DC becomes AC_DC).
        FDb->NamingScheme = 0;
        // Track 4 is counted even though its file was already in the target.
        QCOMPARE(FDb->ExportTracks(), 5); // all but the lost and the unticked one
        // Cleared so that files() sees only what playlist writing logs when it looks for "[X]".
        FDb->ErrorLog.clear();
    }

    void cleanup()
    {
        // FDb goes first because it was built with the raw pointer FFixture->Device.get(), which
        // must still be valid while FDb is destroyed.
        FDb.reset();
        FFixture.reset();
    }

    void files_data()
    {
        // formats is a bit set of the pf flags; the "both" row ORs the two together.
        QTest::addColumn<int>("formats");
        QTest::addColumn<QStringList>("files");
        QTest::addRow("m3u8") << int(TIpodMusicDb::pfM3u8)
                              << QStringList{"Favourites ★ Ünïcødé.m3u8", "Road Trip_ Part 1_2.m3u8"};
        QTest::addRow("xspf") << int(TIpodMusicDb::pfXspf)
                              << QStringList{"Favourites ★ Ünïcødé.xspf", "Road Trip_ Part 1_2.xspf"};
        QTest::addRow("both") << int(TIpodMusicDb::pfM3u8 | TIpodMusicDb::pfXspf)
                              << QStringList{"Favourites ★ Ünïcødé.m3u8", "Favourites ★ Ünïcødé.xspf",
                                             "Road Trip_ Part 1_2.m3u8", "Road Trip_ Part 1_2.xspf"};
    }

    // Plain playlists with copied members only, names mended as track
    // names are; smart, empty, and all-failed or all-unticked playlists give
    // no file.
    void files()
    {
        QFETCH(int, formats);
        QFETCH(QStringList, files);
        // The return value counts files, one per playlist per format: 2 for a single format, 4 for
        // both.
        QCOMPARE(FDb->WritePlaylistFiles(quint8(formats)), files.size());
        QCOMPARE(FilesIn(FPlaylists), files);
        QVERIFY2(!FDb->ErrorLog.contains(QStringLiteral("[X]")), qPrintable(FDb->ErrorLog));
    }

    void entries_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("entries");
        // Tracks 3 and 5 are missing; '<' and '>' in the title become '_', and both control
        // characters of track 7 become '_' too, giving Line_Break_.
        const QStringList favourites{"../Sigur Rós/( )/Über Café.mp3", "../YOASOBI/THE BOOK/夜に駆ける.mp3",
                                     "../AC_DC/Back in Black/Earlier.mp3",
                                     "../Stromae/Racine carrée/Riff & _Roll_ 🎸.mp3",
                                     "../Ctrl/Chars/Line_Break_.mp3"};
        // The title's control characters (a line break among them) are no
        // part of its file name, so its entry stands in both formats.
        QTest::addRow("m3u8: unicode, failed and unticked left out, earlier copy kept")
            << "Favourites ★ Ünïcødé.m3u8" << favourites;
        QTest::addRow("xspf: the same, and the name with control characters mended")
            << "Favourites ★ Ünïcødé.xspf" << favourites;
        QTest::addRow("m3u8: the mended name, in playlist order")
            << "Road Trip_ Part 1_2.m3u8"
            << QStringList{"../AC_DC/Back in Black/Earlier.mp3", "../Sigur Rós/( )/Über Café.mp3"};
        QTest::addRow("xspf: the mended name, in playlist order")
            << "Road Trip_ Part 1_2.xspf"
            << QStringList{"../AC_DC/Back in Black/Earlier.mp3", "../Sigur Rós/( )/Über Café.mp3"};
    }

    // Every entry is a path relative to the playlist file that exists.
    void entries()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, entries);
        // Both formats are written every time, so each row's file exists whatever its extension.
        FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8 | TIpodMusicDb::pfXspf);
        const QString path = FPlaylists + u'/' + file;
        QCOMPARE(Entries(path), entries);
        // Each entry is resolved against the playlist folder, so the "../" form must lead back
        // into the export and reach a real file.
        for (const QString &entry : entries)
            QVERIFY2(QFileInfo(QDir(FPlaylists).filePath(entry)).isFile(), qPrintable(entry));
    }

    void m3u8IsExtendedUtf8()
    {
        FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8);
        // Only tracks 4 and 1 remain of the playlist's 4, 3, 1; #PLAYLIST keeps the unmended name,
        // and each #EXTINF line gives seconds, then "Artist - Title".
        const QByteArray bytes = Read(FPlaylists + QStringLiteral("/Road Trip_ Part 1_2.m3u8"));
        QCOMPARE(bytes,
                 QStringLiteral("#EXTM3U\n#PLAYLIST:Road Trip: Part 1/2\n"
                                "#EXTINF:61,AC/DC - Earlier\n../AC_DC/Back in Black/Earlier.mp3\n"
                                "#EXTINF:61,Sigur Rós - Über Café\n../Sigur Rós/( )/Über Café.mp3\n")
                     .toUtf8());
    }

    void extinfSecondsAreRounded_data()
    {
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<QString>("seconds");
        // Rows follow round-half-up: 60.6 s gives 61, 60.499 s gives 60, 60.5 s gives 61, 0.999 s
        // gives 1, and a length of 0 gives -1.
        QTest::addRow("60,600 ms is 61 s, not 60") << 60600 << "61";
        QTest::addRow("60,499 ms is 60 s") << 60499 << "60";
        QTest::addRow("a half second rounds up") << 60500 << "61";
        QTest::addRow("under a second") << 999 << "1";
        QTest::addRow("unknown length") << 0 << "-1";
    }

    // Players show and sum these seconds: a cut would make every track up
    // to a second short.
    void extinfSecondsAreRounded()
    {
        QFETCH(int, durationMs);
        QFETCH(QString, seconds);
        // IndexOfTrackId maps an id to its position in Tracks; after #EXTM3U and #PLAYLIST, track
        // 4's #EXTINF is line index 2, which section() picks out.
        const int earlier = FDb->Tracks.IndexOfTrackId(4); // first in "Road Trip"
        QVERIFY(earlier >= 0);
        FDb->Tracks[earlier].DurationMs = durationMs;
        FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8);
        const QString text = QString::fromUtf8(Read(FPlaylists + QStringLiteral("/Road Trip_ Part 1_2.m3u8")));
        QCOMPARE(text.section(u'\n', 2, 2), QStringLiteral("#EXTINF:") + seconds + QStringLiteral(",AC/DC - Earlier"));
    }

    void xspfCarriesTitlesAndTags()
    {
        FDb->WritePlaylistFiles(TIpodMusicDb::pfXspf);
        pugi::xml_document document;
        const QByteArray bytes = Read(FPlaylists + QStringLiteral("/Favourites ★ Ünïcødé.xspf"));
        QVERIFY(document.load_buffer(bytes.constData(), size_t(bytes.size())));
        const pugi::xml_node playlist = document.child("playlist");
        // Both the namespace attribute and version 1 of the playlist element are checked.
        QCOMPARE(QString::fromUtf8(playlist.attribute("xmlns").value()), QStringLiteral("http://xspf.org/ns/0/"));
        QCOMPARE(QString::fromUtf8(playlist.attribute("version").value()), QStringLiteral("1"));
        QCOMPARE(QString::fromUtf8(playlist.child_value("title")), kFavourites);
        QStringList titles;
        for (pugi::xml_node track : playlist.child("trackList").children("track"))
            titles << QString::fromUtf8(track.child_value("title"));
        // '&', '<' and '>' come back intact after the parser unescapes them; the newline is kept,
        // while U+0001, which XML 1.0 cannot carry even escaped, ends up as a space.
        QCOMPARE(titles, (QStringList{"Über Café", "夜に駆ける", "Earlier", "Riff & <Roll> 🎸", "Line\nBreak "}));
        const pugi::xml_node first = playlist.child("trackList").child("track");
        QCOMPARE(QString::fromUtf8(first.child_value("creator")), QStringLiteral("Sigur Rós"));
        QCOMPARE(QString::fromUtf8(first.child_value("album")), QStringLiteral("( )"));
        // XSPF keeps the duration in milliseconds, unlike the rounded seconds of #EXTINF.
        QCOMPARE(QString::fromUtf8(first.child_value("duration")), QStringLiteral("61400"));
        // Locations are URI references: nothing outside the unreserved set and '/' unescaped.
        QCOMPARE(QString::fromUtf8(first.child_value("location")),
                 QStringLiteral("../Sigur%20R%C3%B3s/%28%20%29/%C3%9Cber%20Caf%C3%A9.mp3"));
    }

    // A second run finds its files with the same content and adds none; a
    // file of that name with other content is left alone and the playlist
    // goes beside it under a number.
    void existingFilesStay()
    {
        // The second run still returns 2: files found with the same content count as written.
        QCOMPARE(FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8), 2);
        QCOMPARE(FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8), 2);
        QCOMPARE(FilesIn(FPlaylists), (QStringList{"Favourites ★ Ünïcødé.m3u8", "Road Trip_ Part 1_2.m3u8"}));

        // A foreign file takes the name the Road Trip XSPF would get.
        WriteFile(FPlaylists + QStringLiteral("/Road Trip_ Part 1_2.xspf"), "mine");
        QCOMPARE(FDb->WritePlaylistFiles(TIpodMusicDb::pfXspf), 2);
        QCOMPARE(Read(FPlaylists + QStringLiteral("/Road Trip_ Part 1_2.xspf")), QByteArray("mine"));
        // The new file gets "_1" before the extension and holds both entries.
        QCOMPARE(Entries(FPlaylists + QStringLiteral("/Road Trip_ Part 1_2_1.xspf")).size(), 2);
        // filter() matches any name that contains ".part", so a temporary file of that kind left
        // behind would fail the test.
        QCOMPARE(FilesIn(FPlaylists).filter(QStringLiteral(".part")), QStringList());
    }

    void noFormatWritesNothing()
    {
        // With no format set, the call does not even create the Playlists folder.
        QCOMPARE(FDb->WritePlaylistFiles(0), 0);
        QVERIFY(!QFileInfo::exists(FPlaylists));
    }

    void aFolderThatCannotBeMadeIsLogged()
    {
        // A plain file sits at the folder's path, so the folder cannot be made; the last check
        // shows the file is left untouched.
        WriteFile(FPlaylists, "a file where the folder would go");
        QCOMPARE(FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8), 0);
        QVERIFY(FDb->ErrorLog.contains(QStringLiteral("[X] Program cannot create folder: ") + FPlaylists));
        QCOMPARE(Read(FPlaylists), QByteArray("a file where the folder would go"));
    }

    // The library object lives across transfers: an export forgets the
    // playlist files the transfer before could not write.
    void aLaterExportReportsNoEarlierPlaylistFailure()
    {
        WriteFile(FPlaylists, "a file where the folder would go");
        QCOMPARE(FDb->WritePlaylistFiles(TIpodMusicDb::pfM3u8), 0);
        // One failure is counted for the whole folder, not one for each of the two playlists that
        // would have been written.
        QCOMPARE(FDb->PlaylistFilesFailed, 1);
        // ExportTracks sets the counter back to 0 at its start or during its run.
        QCOMPARE(FDb->ExportTracks(), 5); // this transfer writes no playlist files
        QCOMPARE(FDb->PlaylistFilesFailed, 0);
    }

private:
    std::unique_ptr<TTestIpod> FFixture;
    QString FTarget, FPlaylists;
    // FDb holds a raw pointer into FFixture, which cleanup resets after FDb.
    std::unique_ptr<TIpodMusicDb> FDb;
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPlaylistFiles)
#include "tst_playlistfiles.moc"
