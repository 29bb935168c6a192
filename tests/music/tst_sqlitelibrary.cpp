// Reading the SQLite music libraries (MediaLibrary.sqlitedb and the
// "iTunes Library.itlp" set) into tracks and playlists, the loading order
// over every source of a device, and the device left untouched.
#include "iphonesim.h"
#include "itunesdbwriter.h"
#include "mounttable.h"
#include "musicdb.h"
#include "sqlitedb.h"
#include "sqlitelibrarywriter.h"
#include "testipod.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

// Turns a QString into an SQL literal for the row builders. A null QString becomes the bare word
// NULL, but an empty one becomes '', which is how rows tell a NULL location or name from an empty
// one. Each single quote is doubled, so O'Brien becomes 'O''Brien'.
QString Quote(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("NULL");
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

// Builds an SQLite blob literal x'…' from PidBlob(pids), hex-encoded, followed by extraBytes bytes
// of 0x7f. The rows use the extra bytes as a tail too short to be an id: the row "a blob of 20
// bytes gives two ids" pairs two ids with 4 such bytes and still expects exactly [2,1].
QString Hex(const QList<qint64> &pids, int extraBytes = 0)
{
    return QStringLiteral("x'%1'").arg(QString::fromLatin1((PidBlob(pids) + QByteArray(extraBytes, '\x7f')).toHex()));
}

// ---- MediaLibrary.sqlitedb rows ----

QString MediaBase(qint64 master = 900)
{
    // Seeds one row in each lookup table: genre 1 'Rock', album 10, artist 20 and base location 30
    // 'iTunes_Control/Music/F00'. The second db_info column holds the master playlist pid, 900 by
    // default, which Container(900, …) then matches. Some rows change the master by replacing the
    // literal text "VALUES (1, 900,", so that text must stay as it is.
    return QStringLiteral("INSERT INTO db_info VALUES (1, %1, '', 0, NULL);"
                          "INSERT INTO genre VALUES (1, 'Rock', NULL);"
                          "INSERT INTO album VALUES (10, 'Album A', '', 0);"
                          "INSERT INTO item_artist VALUES (20, 'Artist A', '');"
                          "INSERT INTO base_location VALUES (30, 'iTunes_Control/Music/F00');")
        .arg(master);
}

QString MediaItem(qint64 pid, const QString &title, const QString &location, qint64 base = 30)
{
    // Writes one track across item, item_extra and item_stats. A chained arg fills every %1 with
    // the pid and %2 with the base location id. The two-argument arg then fills %3 with the title
    // and %4 with the location in one pass, so a '%' inside a title is not substituted again. Each
    // track uses artist 20 and album 10, with size 1000 and 61000 ms.
    return QStringLiteral("INSERT INTO item VALUES (%1, 8, 20, 10, 20, 1, %2, 1, 0);"
                          "INSERT INTO item_extra VALUES (%1, %3, '', %4, 1000, 61000, 0, NULL);"
                          "INSERT INTO item_stats VALUES (%1, 3, 0, 0, 60, 0);")
        .arg(pid)
        .arg(base)
        .arg(Quote(title), Quote(location));
}

// Writes one playlist row. Per the rows below, kind 17 marks the voice memos, any nonzero dynamic,
// filtered or limit value marks it smart, and a null name is shown as "Unknown".
QString Container(qint64 pid, const QString &name, int kind = 0, int dynamic = 0, int filtered = 0, int limit = 0)
{
    return QStringLiteral("INSERT INTO container VALUES (%1, %2, 0, %3, %4, %5, %6, NULL, 0);")
        .arg(pid)
        .arg(kind)
        .arg(Quote(name))
        .arg(dynamic)
        .arg(filtered)
        .arg(limit);
}

QString ContainerItems(qint64 pid, const QString &blob)
{
    // The blob is pasted in unquoted, so callers pass a literal such as Hex(…), "NULL" or "x''".
    return QStringLiteral("INSERT INTO container_items VALUES (%1, %2, 0);").arg(pid).arg(blob);
}

// Two tracks and a master playlist: the ground most rows build on.
QString TwoTracks()
{
    // Both tracks sit under base 30, so the expected locations are iTunes_Control/Music/F00/a.mp3
    // and …/b.mp3.
    return MediaBase() + MediaItem(1, QStringLiteral("One"), QStringLiteral("a.mp3"))
        + MediaItem(2, QStringLiteral("Two"), QStringLiteral("b.mp3"));
}

// ---- the .itlp set ----

QString LibraryBase(qint64 master = 900)
{
    // Sets the master pid of the .itlp library (900 by default). It also maps genre id 1 to Rock
    // and id 2 to Jazz. itlpRows expects id 2 to give Jazz, while ids 0, 3 and -1 give an empty
    // genre.
    return QStringLiteral("INSERT INTO db_info VALUES (5, %1, '', 0, 0);"
                          "INSERT INTO genre_map VALUES (1, 'Rock', 1), (2, 'Jazz', 2);")
        .arg(master);
}

QString LibraryItem(qint64 pid, const QString &title, qint64 genre = 1)
{
    // Writes a library item with the given genre id and a 61000 ms duration, which
    // itlpKindsAndStats expects to show as "1:01".
    return QStringLiteral("INSERT INTO item VALUES (%1, 1, 0, 2001, 0, %2, 'Artist', 'Album', '', %3, 61000, 1, '');")
        .arg(pid)
        .arg(Quote(title))
        .arg(genre);
}

QString LibraryContainer(qint64 pid, const QString &name, int mediaKinds = 1)
{
    // The last column is the media kinds. itlpRows expects 0 to make a smart playlist and 8 to
    // make a plain one.
    return QStringLiteral("INSERT INTO container VALUES (%1, 0, 0, %2, %3, 0, NULL);").arg(pid).arg(Quote(name)).arg(mediaKinds);
}

QString Member(qint64 item, qint64 container)
{
    // Adds one item to a container. The rows expect members in insertion order: Member(2, 901)
    // before Member(1, 901) reads as Mix[2,1].
    return QStringLiteral("INSERT INTO item_to_container VALUES (%1, %2, 0, 0);").arg(item).arg(container);
}

QString BaseFolder(qint64 id, const QString &path)
{
    // Writes a base folder row. A null path is written as NULL, and itlpRows expects that row to
    // be skipped.
    return QStringLiteral("INSERT INTO base_location VALUES (%1, %2);").arg(id).arg(Quote(path));
}

QString Location(qint64 pid, qint64 base, const QString &location, qint64 size = 1000)
{
    // Writes a location row for track pid in base folder base. The size, 1000 by default, is what
    // the expected checked totals add up.
    return QStringLiteral("INSERT INTO location VALUES (%1, 0, %2, 1, %3, 0, 1, 0, %4, 0);")
        .arg(pid)
        .arg(base)
        .arg(Quote(location))
        .arg(size);
}

QString Stats(qint64 pid, qint64 plays, qint64 rating)
{
    // Writes play count and rating for a track. The reader keeps only the low byte of the rating,
    // so 0x150 reads back as 0x50.
    return QStringLiteral("INSERT INTO item_stats VALUES (%1, 1, 0, %2, 0, %3, 0);").arg(pid).arg(plays).arg(rating);
}

// ---- what a test compares ----

QString TrackSummary(const TIpodMusicDb &db)
{
    // Lists Title@Location for each track in load order, joined with " | ". An unlocated track
    // shows as "Title@".
    QStringList parts;
    for (int i = 0; i < db.Tracks.Count(); ++i)
        parts << db.Tracks[i].Title + u'@' + db.Tracks[i].Location;
    return parts.join(QStringLiteral(" | "));
}

QString TitleGenreSummary(const TIpodMusicDb &db)
{
    // Like TrackSummary, but with the genre too. An empty genre leaves "Title/@location", which
    // the rows use to show unmapped genre ids.
    QStringList parts;
    for (int i = 0; i < db.Tracks.Count(); ++i)
        parts << db.Tracks[i].Title + u'/' + db.Tracks[i].Genre + u'@' + db.Tracks[i].Location;
    return parts.join(QStringLiteral(" | "));
}

// Name, "*" for smart, "~" for the voice memos, then the member ids.
QString PlaylistSummary(const TIpodMusicDb &db)
{
    // Lists each playlist as Name[ids], in load order.
    QStringList parts;
    for (int i = 0; i < db.Playlists.Count(); ++i) {
        const TPlayListItem &playlist = db.Playlists.GetItem(i);
        QStringList ids;
        for (qint64 id : playlist.TrackIds)
            ids << QString::number(id);
        // TrackCount is printed only when it differs from the size of TrackIds. So any expected
        // string without "count" also asserts that the two agree.
        if (playlist.TrackCount != qint32(playlist.TrackIds.size()))
            ids << QStringLiteral("count %1").arg(playlist.TrackCount);
        // The markers follow the name: "Mix*" is smart, "Voice Memos~" is the voice memos list,
        // and "Unknown*" is both unnamed and smart.
        parts << playlist.Name + (playlist.Smart ? "*" : "") + (playlist.VoiceMemos ? "~" : "") + u'['
                + ids.join(u',') + u']';
    }
    return parts.join(QStringLiteral(" | "));
}

// Every file under a folder with its bytes.
QMap<QString, QByteArray> Snapshot(const QString &root)
{
    // Maps each entry's path, relative to root, to its bytes. Directories map to "<dir>", so an
    // added empty folder is also a difference. Hidden entries are included, and comparing two
    // snapshots catches any file added, removed or changed under root.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(root.size()), it.fileInfo().isDir() ? QByteArray("<dir>") : ReadFile(path));
    }
    return files;
}

} // namespace

// Qt Test runs init and cleanup around every test function and every data row, so each case starts
// from a fresh test iPod and an empty TIpodMusicDb.
class TestSqliteLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The fixture owns the simulated iPod and its device. FDevice is a raw pointer into it, so
        // it stays valid only while FFixture lives.
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FIpod = FFixture->Root;
        FDevice = FFixture->Device.get();
        FDb = std::make_unique<TIpodMusicDb>(FDevice);
        // Both folder paths end in '/', so file names are appended directly: FITunes +
        // "MediaLibrary.sqlitedb", FItlp + "Library.itdb".
        FITunes = FIpod + QStringLiteral("/iPod_Control/iTunes/");
        FItlp = FITunes + QStringLiteral("iTunes Library.itlp/");
    }

    void cleanup()
    {
        // The music db was built with the raw FDevice pointer, so it is released before the
        // fixture that owns the device. Reversing the two lines would leave FDb with a dangling
        // device while it is destroyed.
        FDb.reset();
        FFixture.reset();
    }

    // ---- MediaLibrary.sqlitedb ----

    void mediaLibraryRows_data()
    {
        // Each row gives raw SQL for MediaLibrary.sqlitedb, the expected TrackSummary, the
        // expected PlaylistSummary, and whether a master playlist is found.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("tracks");
        QTest::addColumn<QString>("playlists");
        QTest::addColumn<bool>("hasMaster");
        // A location is the base folder path, then '/', then the item's own location. For track 1:
        // "iTunes_Control/Music/F00" + "/" + "a.mp3".
        const QString a = QStringLiteral("One@iTunes_Control/Music/F00/a.mp3");
        const QString ab = a + QStringLiteral(" | Two@iTunes_Control/Music/F00/b.mp3");

        // Track 2 has a title but an empty location, so only track 1 appears. The master "Library"
        // is listed with no members.
        QTest::addRow("an empty location is not listed, even with a title")
            << MediaBase() + MediaItem(1, "One", "a.mp3") + MediaItem(2, "Titled but nowhere", "")
                   + Container(900, "Library")
            << a << "Library[]" << true;
        QTest::addRow("a NULL location is not listed")
            << MediaBase() + MediaItem(1, "One", "a.mp3") + MediaItem(2, "Nowhere", QString()) + Container(900, "Library")
            << a << "Library[]" << true;
        // Base id 99 has no row, so the base path is empty and the location becomes "/a.mp3". The
        // '/' is still added.
        QTest::addRow("a base location missing from the map")
            << MediaBase() + MediaItem(1, "One", "a.mp3", 99) + Container(900, "Library")
            << "One@/a.mp3" << "Library[]" << true;
        // The map key is stored as the text '31' and the item holds the integer 31. The two still
        // match, giving "Text31/a.mp3".
        QTest::addRow("map keys compare as texts: '31' is 31")
            << MediaBase() + "INSERT INTO base_location VALUES ('31', 'Text31');" + MediaItem(1, "One", "a.mp3", 31)
                   + Container(900, "Library")
            << "One@Text31/a.mp3" << "Library[]" << true;
        // Neither '31x' nor the real 31.5 matches the integer 31, so the base path is empty and
        // the location is "/a.mp3".
        QTest::addRow("map keys compare as texts: '31x' and 31.5 are not 31")
            << MediaBase() + "INSERT INTO base_location VALUES ('31x', 'Suffixed'), (31.5, 'Real');"
                   + MediaItem(1, "One", "a.mp3", 31) + Container(900, "Library")
            << "One@/a.mp3" << "Library[]" << true;
        // The replace makes base location 30 the text 'x30', and the UPDATE points the item at the
        // same text. The text ids match and the full path is read.
        QTest::addRow("map keys compare as texts: a text id in the item")
            << MediaBase().replace("(30, 'iTunes", "('x30', 'iTunes") + MediaItem(1, "One", "a.mp3", 30)
                   + "UPDATE item SET base_location_id = 'x30';" + Container(900, "Library")
            << "One@iTunes_Control/Music/F00/a.mp3" << "Library[]" << true;
        // Two ids followed by four stray bytes give exactly [2,1]. The reader keeps the blob's
        // order and drops the tail that is too short for an id.
        QTest::addRow("a blob of 20 bytes gives two ids")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(901, Hex({2, 1}, 4))
            << ab << "Library[] | Mix[2,1]" << true;
        QTest::addRow("a NULL blob gives none")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(901, "NULL")
            << ab << "Library[] | Mix[]" << true;
        QTest::addRow("an empty blob gives none")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(901, "x''")
            << ab << "Library[] | Mix[]" << true;
        // Seven bytes cannot hold one id, so the playlist is empty rather than failing.
        QTest::addRow("a 7-byte blob gives none")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(901, "x'01020304050607'")
            << ab << "Library[] | Mix[]" << true;
        // Two container_items rows for 901 are joined in row order and the duplicate 2 is kept:
        // [1] then [2,2] gives [1,2,2].
        QTest::addRow("rows of one container add up")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(901, Hex({1}))
                   + ContainerItems(901, Hex({2, 2}))
            << ab << "Library[] | Mix[1,2,2]" << true;
        // Both containers have pid 901. The rows go to the first one loaded, and the second one
        // stays empty.
        QTest::addRow("duplicate playlist pids: the first gets the members")
            << TwoTracks() + Container(900, "Library") + Container(901, "First") + Container(901, "Second")
                   + ContainerItems(901, Hex({1}))
            << ab << "Library[] | First[1] | Second[]" << true;
        QTest::addRow("rows for a container not loaded are ignored")
            << TwoTracks() + Container(900, "Library") + Container(901, "Mix") + ContainerItems(555, Hex({1}))
            << ab << "Library[] | Mix[]" << true;
        // Library (900) is inserted after Mix but is listed first because it matches db_info. Its
        // own item rows are ignored, so it shows [] while Mix gets [2].
        QTest::addRow("the master playlist leads and gets no members")
            << TwoTracks() + Container(901, "Mix") + Container(900, "Library") + ContainerItems(900, Hex({1, 2}))
                   + ContainerItems(901, Hex({2}))
            << ab << "Library[] | Mix[2]" << true;
        // db_info names 999, which matches no container. HasMasterPlaylist is false, the playlists
        // keep their insertion order, and each one, Library included, reads its members.
        QTest::addRow("without a matching master every playlist gets members")
            << TwoTracks().replace("VALUES (1, 900,", "VALUES (1, 999,") + Container(900, "Library")
                   + Container(901, "Mix") + ContainerItems(900, Hex({1, 2})) + ContainerItems(901, Hex({2}))
            << ab << "Library[1,2] | Mix[2]" << false;
        // Removing the db_info row has the same effect as a master that matches nothing.
        QTest::addRow("without a db_info row there is no master")
            << TwoTracks().replace("INSERT INTO db_info VALUES (1, 900, '', 0, NULL);", "") + Container(900, "Library")
                   + Container(901, "Mix") + ContainerItems(900, Hex({1}))
            << ab << "Library[1] | Mix[]" << false;
        // With no master and one container, its item rows are not read: "Only[]" in spite of the
        // row for track 1.
        QTest::addRow("a single playlist reads no members")
            << TwoTracks().replace("VALUES (1, 900,", "VALUES (1, 999,") + Container(900, "Only")
                   + ContainerItems(900, Hex({1}))
            << ab << "Only[]" << false;
        // Seven containers in one row check, in order: kind 17 gives "~", a NULL name gives
        // "Unknown", dynamic, filtered and limit each give "*", and kind 4 gives a plain playlist.
        QTest::addRow("kind 17 is the voice memos, NULL names, smart flags")
            << TwoTracks() + Container(900, "Library") + Container(901, "Voice Memos", 17) + Container(902, QString())
                   + Container(903, "Dynamic", 0, 1) + Container(904, "Filtered", 0, 0, 1)
                   + Container(905, "Limited", 0, 0, 0, 2) + Container(906, "Podcasts", 4)
            << ab << "Library[] | Voice Memos~[] | Unknown[] | Dynamic*[] | Filtered*[] | Limited*[] | Podcasts[]"
            << true;
    }

    void mediaLibraryRows()
    {
        QFETCH(QString, sql);
        QFETCH(QString, tracks);
        QFETCH(QString, playlists);
        QFETCH(bool, hasMaster);
        // The schema is created first and the row's SQL then runs against it. Each row therefore
        // only has to supply data, or break the schema on purpose.
        WriteMediaSql(FITunes + QStringLiteral("MediaLibrary.sqlitedb"), sql);
        FDb->ReadMediaLibrary(FITunes + QStringLiteral("MediaLibrary.sqlitedb"));
        QCOMPARE(TrackSummary(*FDb), tracks);
        QCOMPARE(PlaylistSummary(*FDb), playlists);
        QCOMPARE(FDb->HasMasterPlaylist, hasMaster);
    }

    // Checks the track fields one by one. A pid near the bottom of the qint64 range is kept
    // exactly, and a non-ASCII title round-trips. The location keeps the case of "A.MP3".
    void mediaLibraryFields()
    {
        // Every column of an item into its field, ids through the maps, the
        // kinds and the list totals.
        const QString sql = MediaBase() + QStringLiteral(
            "INSERT INTO genre VALUES (2, 'Audiobook', NULL);"
            "INSERT INTO item VALUES (-8070450532247928832, 8, 20, 10, 20, 1, 30, 1, 0);"
            "INSERT INTO item_extra VALUES (-8070450532247928832, 'Café 日本', '', 'A.MP3', 5000000000, 3600000, 0, NULL);"
            "INSERT INTO item_stats VALUES (-8070450532247928832, 12, 0, 0, 356, 0);"
            "INSERT INTO item VALUES (2, 8, 21, 11, 21, 2, 30, 1, 0);"
            "INSERT INTO item_extra VALUES (2, 'Book', '', 'b.epub', 100, 0, 0, NULL);"
            "INSERT INTO item_stats VALUES (2, 0, 0, 0, 0, 0);"
            "INSERT INTO item VALUES (3, 8, 20, 10, 20, 1, 30, 1, 0);"
            "INSERT INTO item_extra VALUES (3, 'Tone', '', 'c.m4r', 10, 30000, 0, NULL);"
            "INSERT INTO item_stats VALUES (3, 0, 0, 0, 0, 0);"
            "INSERT INTO item VALUES (4, 8, 20, 10, 20, 1, 30, 1, 0);"
            "INSERT INTO item_extra VALUES (4, 'Film', '', 'd.m4v', 1, 59999, 0, NULL);"
            "INSERT INTO item_stats VALUES (4, 0, 0, 0, 0, 0);")
            + Container(900, "Library");
        WriteMediaSql(FITunes + QStringLiteral("MediaLibrary.sqlitedb"), sql);
        QCOMPARE(FDb->ReadMediaLibrary(FITunes + QStringLiteral("MediaLibrary.sqlitedb")), 4);
        // A size of 5000000000 bytes shows as "4.66 GB" (5000000000 / 1024³ ≈ 4.656). 3600000 ms
        // shows as "1:00:00".
        QCOMPARE(FDb->Tracks.Count(), 4);
        const TTrackItem &song = FDb->Tracks[0];
        QCOMPARE(song.TrackId, qint64(-8070450532247928832));
        QCOMPARE(song.Title, QStringLiteral(u"Café 日本"));
        QCOMPARE(song.Artist, QStringLiteral("Artist A"));
        QCOMPARE(song.Album, QStringLiteral("Album A"));
        QCOMPARE(song.Genre, QStringLiteral("Rock"));
        QCOMPARE(song.Location, QStringLiteral("iTunes_Control/Music/F00/A.MP3"));
        QCOMPARE(song.Size, qint64(5000000000));
        QCOMPARE(song.SizeText, QStringLiteral("4.66 GB"));
        QCOMPARE(song.DurationMs, 3600000);
        QCOMPARE(song.TimeText, QStringLiteral("1:00:00"));
        QCOMPARE(song.PlayCount, 12);
        // 356 is 0x164; keeping only the low byte gives 0x64, which is 100.
        QCOMPARE(song.Rating, quint8(100)); // the low byte of 356
        QCOMPARE(song.Kind, mkMusic);
        QVERIFY(song.Checked);
        QCOMPARE(song.TransferState, -1);
        QCOMPARE(song.ITunesSourceId, -1);
        const TTrackItem &book = FDb->Tracks[1];
        QCOMPARE(book.Kind, mkBook);
        QCOMPARE(book.Genre, QStringLiteral("Audiobook"));
        QVERIFY(book.Artist.isEmpty()); // artist 21 is not in the map
        QVERIFY(book.Album.isEmpty());
        // Tracks 3 and 4 have the same item row as the song and differ only in the file extension
        // (.m4r and .m4v), so their kinds follow from that. 59999 ms is cut to "0:59", not rounded
        // up.
        QCOMPARE(FDb->Tracks[2].Kind, mkTone);
        QCOMPARE(FDb->Tracks[3].Kind, mkMovie);
        QCOMPARE(FDb->Tracks[3].TimeText, QStringLiteral("0:59"));
        // A book and a ringtone were read, yet both plist flags are still false after reading
        // MediaLibrary.
        QVERIFY(!FDb->WantBooksPlist);
        QVERIFY(!FDb->WantRingtonesPlist);
        QCOMPARE(FDb->Tracks.CheckedCount, 4);
        // The checked totals add every track: 5000000000 + 100 + 10 + 1 = 5000000111. TotalSize
        // matches because every track is checked.
        QCOMPARE(FDb->Tracks.CheckedSize, qint64(5000000111));
        QCOMPARE(FDb->TotalSize, qint64(5000000111));
    }

    void mediaLibraryFaults_data()
    {
        QTest::addColumn<QString>("sql");
        // A repeated id in genre, item_artist or base_location, even when one copy is the text
        // '30', is expected to raise TSqliteError rather than let one entry win. A dropped table
        // or column raises the same error.
        QTest::addRow("a genre id twice") << TwoTracks() + "INSERT INTO genre VALUES (1, 'Pop', NULL);" + Container(900, "L");
        QTest::addRow("an artist id twice")
            << TwoTracks() + "INSERT INTO item_artist VALUES (20, 'Other', '');" + Container(900, "L");
        QTest::addRow("a base folder id twice, once as text")
            << TwoTracks() + "INSERT INTO base_location VALUES ('30', 'Again');" + Container(900, "L");
        QTest::addRow("a table missing") << TwoTracks() + "DROP TABLE item_stats;";
        QTest::addRow("a column missing") << TwoTracks() + "ALTER TABLE container DROP COLUMN smart_limit_kind;";
    }

    void mediaLibraryFaults()
    {
        QFETCH(QString, sql);
        WriteMediaSql(FITunes + QStringLiteral("MediaLibrary.sqlitedb"), sql);
        QVERIFY_THROWS_EXCEPTION(TSqliteError, FDb->ReadMediaLibrary(FITunes + QStringLiteral("MediaLibrary.sqlitedb")));
    }

    void mediaLibraryCopyAppliesItsWal_data()
    {
        // Both rows write the same copy. One keeps its "-wal" file and one deletes it.
        QTest::addColumn<bool>("keepWal");
        QTest::addRow("with the -wal beside it") << true;
        QTest::addRow("without the -wal the copy is empty") << false;
    }

    void mediaLibraryCopyAppliesItsWal()
    {
        // A copy fetched from an iOS device is ours: opened normally, the
        // "-wal" copied beside it brings what the device had not yet
        // checkpointed, here every row.
        QFETCH(bool, keepWal);
        QTemporaryDir temp;
        // WriteMediaLibrary with true leaves the rows in the "-wal" file; the QVERIFY confirms
        // that file is not empty. Without it the main file on its own has no rows, so reading it
        // is expected to throw TSqliteError.
        const QString copy = temp.filePath(QStringLiteral("velmora.tmp"));
        TLibContent content;
        content.MasterName = QStringLiteral("Anna's iPhone");
        content.Tracks = {{11, "Song", "Artist", "Album", "Pop", "iTunes_Control/Music/F01", "X.m4a", 10, 1000, 1, 20}};
        WriteMediaLibrary(copy, content, true);
        QVERIFY(QFileInfo(copy + QStringLiteral("-wal")).size() > 0);
        if (!keepWal)
            QVERIFY(QFile::remove(copy + QStringLiteral("-wal")));
        // Built with a null device, the db reads the path as an ordinary local file. The expected
        // master name comes from content.MasterName.
        TIpodMusicDb db(nullptr); // no device: the file is a local copy
        if (keepWal) {
            QCOMPARE(db.ReadMediaLibrary(copy), 1);
            QCOMPARE(TrackSummary(db), QStringLiteral("Song@iTunes_Control/Music/F01/X.m4a"));
            QCOMPARE(PlaylistSummary(db), QStringLiteral("Anna's iPhone[]"));
        } else {
            QVERIFY_THROWS_EXCEPTION(TSqliteError, db.ReadMediaLibrary(copy));
        }
    }

    // ---- the .itlp set ----

    void itlpRows_data()
    {
        // Each row gives SQL for Library.itdb and Locations.itdb, the expected title/genre summary
        // and playlists, and the checked count and size that come from the located tracks.
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("locations");
        QTest::addColumn<QString>("tracks");
        QTest::addColumn<QString>("playlists");
        QTest::addColumn<int>("checkedCount");
        QTest::addColumn<qint64>("checkedSize");
        // Base folder 1 is 'iPod_Control/Music/F00'. `one` is a library with a single track, One
        // (genre Rock), and a master playlist.
        const QString base = BaseFolder(1, "iPod_Control/Music/F00");
        const QString one = LibraryBase() + LibraryItem(1, "One") + LibraryContainer(900, "Library");

        // Genre ids 0, 3 and -1 give an empty genre and id 2 gives Jazz. All four tracks are
        // located, so 4 tracks of 1000 bytes are counted.
        QTest::addRow("genre ids 0, k, past the end and negative")
            << LibraryBase() + LibraryItem(1, "Zero", 0) + LibraryItem(2, "Two", 2) + LibraryItem(3, "Far", 3)
                   + LibraryItem(4, "Negative", -1) + LibraryContainer(900, "Library")
            << base + Location(1, 1, "a.mp3") + Location(2, 1, "b.mp3") + Location(3, 1, "c.mp3") + Location(4, 1, "d.mp3")
            << "Zero/@iPod_Control/Music/F00/a.mp3 | Two/Jazz@iPod_Control/Music/F00/b.mp3"
               " | Far/@iPod_Control/Music/F00/c.mp3 | Negative/@iPod_Control/Music/F00/d.mp3"
            << "Library[]" << 4 << qint64(4000);
        // With a NULL location, a known base folder still gives the base path plus '/'. An unknown
        // base folder gives no location at all. In both cases the track is counted.
        QTest::addRow("a NULL location with a known base folder")
            << one << base + Location(1, 1, QString()) << "One/Rock@iPod_Control/Music/F00/" << "Library[]" << 1
            << qint64(1000);
        QTest::addRow("a NULL location with an unknown base folder")
            << one << base + Location(1, 7, QString()) << "One/Rock@" << "Library[]" << 1 << qint64(1000);
        // Base id 0 adds no prefix; the location is used as stored.
        QTest::addRow("base folder 0 keeps the location as it is")
            << one << base + Location(1, 0, "iPod_Control/Music/F01/x.mp3") << "One/Rock@iPod_Control/Music/F01/x.mp3"
            << "Library[]" << 1 << qint64(1000);
        // Base id 7 has no row, so the base path is empty and the location becomes "/x.mp3".
        QTest::addRow("a base folder missing from the list")
            << one << base + Location(1, 7, "x.mp3") << "One/Rock@/x.mp3" << "Library[]" << 1 << qint64(1000);
        // The NULL-path row for id 1 is skipped, so the later 'Later' row for that id supplies the
        // path.
        QTest::addRow("a base folder with a NULL path is not kept")
            << one << BaseFolder(1, QString()) + BaseFolder(1, "Later") + Location(1, 1, "x.mp3")
            << "One/Rock@Later/x.mp3" << "Library[]" << 1 << qint64(1000);
        // Two rows for id 1: the first, "A", is kept and "B" is ignored.
        QTest::addRow("the first base folder of an id wins")
            << one << BaseFolder(1, "A") + BaseFolder(1, "B") + Location(1, 1, "x.mp3") << "One/Rock@A/x.mp3"
            << "Library[]" << 1 << qint64(1000);
        // The location of unknown pid 99 is dropped. Two has no location, so it is listed but not
        // counted, and only One's 300 bytes make up the total.
        QTest::addRow("locations of unknown tracks are ignored, tracks without one not counted")
            << one + LibraryItem(2, "Two") << base + Location(1, 1, "a.mp3", 300) + Location(99, 1, "z.mp3")
            << "One/Rock@iPod_Control/Music/F00/a.mp3 | Two/Rock@" << "Library[]" << 1 << qint64(300);
        // The second location replaces the first, both path and size, yet the track is counted
        // once: 1 and 300, not 2 and 400.
        QTest::addRow("a track given two locations is counted once")
            << one << base + Location(1, 1, "a.mp3", 100) + Location(1, 1, "b.mp3", 300)
            << "One/Rock@iPod_Control/Music/F00/b.mp3" << "Library[]" << 1 << qint64(300);
        // Library is listed first because it matches the master pid, and its member rows are
        // ignored. Mix keeps its insertion order, [2,1].
        QTest::addRow("the master playlist leads and never gets members")
            << LibraryBase() + LibraryItem(1, "One") + LibraryItem(2, "Two") + LibraryContainer(901, "Mix")
                   + LibraryContainer(900, "Library") + Member(1, 900) + Member(2, 900) + Member(2, 901) + Member(1, 901)
            << base + Location(1, 1, "a.mp3") + Location(2, 1, "b.mp3")
            << "One/Rock@iPod_Control/Music/F00/a.mp3 | Two/Rock@iPod_Control/Music/F00/b.mp3"
            << "Library[] | Mix[2,1]" << 2 << qint64(2000);
        // Master pid 999 matches nothing, yet the first playlist, Library, still gets no members
        // while Mix gets [1]. This differs from MediaLibrary, where every playlist then reads its
        // members.
        QTest::addRow("without a matching master item 0 still gets none")
            << LibraryBase(999) + LibraryItem(1, "One") + LibraryContainer(900, "Library") + LibraryContainer(901, "Mix")
                   + Member(1, 900) + Member(1, 901)
            << base + Location(1, 1, "a.mp3") << "One/Rock@iPod_Control/Music/F00/a.mp3" << "Library[] | Mix[1]" << 1
            << qint64(1000);
        QTest::addRow("media kinds 0 is smart, a NULL name is Unknown")
            << one + LibraryContainer(902, QString(), 0) + LibraryContainer(903, "Kinds", 8)
            << base + Location(1, 1, "a.mp3") << "One/Rock@iPod_Control/Music/F00/a.mp3"
            << "Library[] | Unknown*[] | Kinds[]" << 1 << qint64(1000);
    }

    void itlpRows()
    {
        QFETCH(QString, library);
        QFETCH(QString, locations);
        QFETCH(QString, tracks);
        QFETCH(QString, playlists);
        QFETCH(int, checkedCount);
        QFETCH(qint64, checkedSize);
        // A null dynamic argument means no Dynamic.itdb file is written for these rows.
        WriteItlpSql(library, locations, QString());
        QVERIFY(FDb->ReadLibraryItdb(FItlp + QStringLiteral("Library.itdb")) > 0);
        // Reading Library.itdb alone counts nothing. Tracks are counted only when Locations.itdb
        // gives them a location.
        QCOMPARE(FDb->Tracks.CheckedCount, 0); // counted when located
        QVERIFY(FDb->ReadLocationsItdb(FItlp + QStringLiteral("Locations.itdb")));
        QCOMPARE(TitleGenreSummary(*FDb), tracks);
        QCOMPARE(PlaylistSummary(*FDb), playlists);
        QCOMPARE(FDb->Tracks.CheckedCount, checkedCount);
        QCOMPARE(FDb->Tracks.CheckedSize, checkedSize);
        QCOMPARE(FDb->TotalSize, checkedSize);
    }

    void itlpKindsAndStats()
    {
        // Stats exist for tracks 1 and 4, and for pid 99, which has no track and must be ignored.
        WriteItlpSql(LibraryBase() + LibraryItem(1, "Song") + LibraryItem(2, "Book") + LibraryItem(3, "Tone")
                         + LibraryItem(4, "Film") + LibraryContainer(900, "Library"),
                     BaseFolder(1, "iPod_Control/Music/F00") + Location(1, 1, "a.MP3") + Location(2, 1, "b.PDF")
                         + Location(3, 1, "c.m4r") + Location(4, 1, "d.mov"),
                     Stats(1, 7, 0x150) + Stats(4, 2, 40) + Stats(99, 1, 1));
        QCOMPARE(FDb->ReadLibraryItdb(FItlp + QStringLiteral("Library.itdb")), 4);
        // Both flags are set beforehand, to show that the location and dynamic reads clear them
        // even though a book and a ringtone are present.
        FDb->WantBooksPlist = FDb->WantRingtonesPlist = true;
        QVERIFY(FDb->ReadLocationsItdb(FItlp + QStringLiteral("Locations.itdb")));
        QVERIFY(FDb->ReadDynamicItdb(FItlp + QStringLiteral("Dynamic.itdb")));
        // Kinds follow the extension regardless of case: .MP3 is music, .PDF a book, .m4r a tone
        // and .mov a movie.
        const TMediaKind kinds[] = {mkMusic, mkBook, mkTone, mkMovie};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(FDb->Tracks[i].Kind, kinds[i]);
        QVERIFY(!FDb->WantBooksPlist);
        QVERIFY(!FDb->WantRingtonesPlist);
        // Track 1's rating 0x150 keeps only its low byte, 0x50. Track 2 has no stats row, so its
        // play count stays 0.
        QCOMPARE(FDb->Tracks[0].Rating, quint8(0x50)); // the low byte
        QCOMPARE(FDb->Tracks[0].PlayCount, 7);
        QCOMPARE(FDb->Tracks[3].Rating, quint8(40));
        QCOMPARE(FDb->Tracks[1].PlayCount, 0);
        QCOMPARE(FDb->Tracks[0].Artist, QStringLiteral("Artist"));
        QCOMPARE(FDb->Tracks[0].Album, QStringLiteral("Album"));
        QCOMPARE(FDb->Tracks[0].TimeText, QStringLiteral("1:01"));
        // A size of 1000 bytes shows as "0.98 KB" (1000 / 1024 ≈ 0.977).
        QCOMPARE(FDb->Tracks[0].SizeText, QStringLiteral("0.98 KB"));
    }

    void itlpLookupsAreByIdIndex()
    {
        // Tracks located and rated in reverse order, each row finding its
        // track through the id index (the benchmark shows the time).
        constexpr int kCount = 5000;
        // Track i is inserted in ascending order, while its location (size i) and stats (plays i %
        // 100) are inserted in descending order. A lookup that matched rows by position would
        // therefore attach them to the wrong tracks.
        QString library = LibraryBase() + LibraryContainer(900, "Library");
        QString locations = BaseFolder(1, "F");
        QString dynamic;
        for (int i = 1; i <= kCount; ++i)
            library += LibraryItem(i, QStringLiteral("T%1").arg(i));
        for (int i = kCount; i >= 1; --i) {
            locations += Location(i, 1, QStringLiteral("%1.mp3").arg(i), i);
            dynamic += Stats(i, i % 100, i % 101);
        }
        WriteItlpSql(library, locations, dynamic);
        QCOMPARE(FDb->ReadLibraryItdb(FItlp + QStringLiteral("Library.itdb")), kCount);
        QVERIFY(FDb->ReadLocationsItdb(FItlp + QStringLiteral("Locations.itdb")));
        QVERIFY(FDb->ReadDynamicItdb(FItlp + QStringLiteral("Dynamic.itdb")));
        // Tracks stay in library order, so index i holds pid i + 1. It should have location
        // "F/<i+1>.mp3", size i + 1 and plays (i + 1) % 100.
        for (int i : {0, 1, kCount / 2, kCount - 1}) {
            const TTrackItem &track = FDb->Tracks[i];
            QCOMPARE(track.Location, QStringLiteral("F/%1.mp3").arg(i + 1));
            QCOMPARE(track.Size, qint64(i + 1));
            QCOMPARE(track.PlayCount, (i + 1) % 100);
        }
        QCOMPARE(FDb->Tracks.CheckedCount, kCount);
    }

    // ---- the loading order ----

    void loadingOrder_data()
    {
        // files names the sources that Place puts on the iPod. preferSqlite, the result, the
        // titles joined with '|' and the device name are then checked.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("preferSqlite");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("titles");
        QTest::addColumn<QString>("deviceName");
        // The log column is a regular expression. It is anchored to the whole ErrorLog and '.'
        // also matches line breaks, so an empty pattern requires an empty log.
        QTest::addColumn<QString>("log"); // a pattern
        // In these patterns "\\r\\n" is a regex escape for a CRLF line break. notFound is the two
        // log lines written when neither iTunesCDB nor iTunesDB exists.
        const QString notFound = QStringLiteral("\\r\\nNot found: /iPod_Control/iTunes/iTunesCDB"
                                                "\\r\\nNot found: /iPod_Control/iTunes/iTunesDB");
        const QString itunesDbFailed = QStringLiteral("\\r\\niTunesDb, ") + notFound;

        QTest::addRow("MediaLibrary alone") << QStringList{"media"} << true << true << "SQL Song" << "SQLite iPod" << "";
        QTest::addRow("MediaLibrary wins over the iTunesDB when preferred")
            << QStringList{"media", "itunesdb"} << true << true << "SQL Song" << "SQLite iPod" << "";
        QTest::addRow("the iTunesDB wins when SQLite is not preferred")
            << QStringList{"media", "itunesdb"} << false << true << "Hells Bells" << "Anna's iPod" << "";
        QTest::addRow("MediaLibrary before the .itlp set")
            << QStringList{"media", "library", "locations"} << true << true << "SQL Song" << "SQLite iPod" << "";
        // A MediaLibrary with no tracks counts as a failure. The log gets an "itdb, " line, and
        // the iTunesDB supplies the tracks and device name.
        QTest::addRow("a MediaLibrary without tracks falls back")
            << QStringList{"media-empty", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, ";
        QTest::addRow("a text file as MediaLibrary falls back")
            << QStringList{"media-text", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, \\r\\nitdb: .*not a database";
        QTest::addRow("an encrypted MediaLibrary falls back")
            << QStringList{"media-encrypted", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, \\r\\nitdb: .*not a database";
        QTest::addRow("a truncated MediaLibrary falls back")
            << QStringList{"media-truncated", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, \\r\\nitdb: .+";
        // Nothing loads, so the result is false, there are no tracks, and the device keeps its
        // default name "iPod". The log shows the SQLite failure followed by the iTunesDB lines.
        QTest::addRow("a damaged MediaLibrary and nothing else")
            << QStringList{"media-text"} << true << false << "" << "iPod"
            << "\\r\\nitdb, \\r\\nitdb: .*not a database" + itunesDbFailed;
        QTest::addRow("the .itlp set alone")
            << QStringList{"library", "locations", "dynamic"} << true << true << "Itlp Song" << "Itlp iPod" << "";
        QTest::addRow("the .itlp set without Dynamic.itdb")
            << QStringList{"library", "locations"} << true << true << "Itlp Song" << "Itlp iPod" << "";
        // Without Locations.itdb the result is false, but the tracks already read from
        // Library.itdb stay in the db.
        QTest::addRow("Library.itdb without Locations.itdb keeps its tracks but fails")
            << QStringList{"library"} << true << false << "Itlp Song" << "iPod" << "\\r\\nitdb, " + itunesDbFailed;
        QTest::addRow("Library.itdb without Locations.itdb, then the iTunesDB")
            << QStringList{"library", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod" << "\\r\\nitdb, ";
        QTest::addRow("a damaged Library.itdb falls back")
            << QStringList{"library-text", "locations", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, \\r\\nitdb: .*not a database";
        QTest::addRow("a damaged Locations.itdb falls back")
            << QStringList{"library", "locations-text", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, \\r\\nitdb: .*not a database";
        QTest::addRow("a damaged Dynamic.itdb falls back")
            << QStringList{"library", "locations", "dynamic-text", "itunesdb"} << true << true << "Hells Bells"
            << "Anna's iPod" << "\\r\\nitdb, \\r\\nitdb: .*not a database";
        // Not preferred means the iTunesDB is tried first. When it is missing, that failure is
        // logged and the .itlp set loads.
        QTest::addRow("the .itlp set after a missing iTunesDB when not preferred")
            << QStringList{"library", "locations"} << false << true << "Itlp Song" << "Itlp iPod" << itunesDbFailed;
        QTest::addRow("a damaged set after a missing iTunesDB when not preferred")
            << QStringList{"library-text"} << false << false << "" << "iPod"
            << itunesDbFailed + "\\r\\nitdb, " + notFound + "\\r\\nitdb: .*not a database";
        // The files in Recordings follow the SQLite library's tracks as "Memo 1" and "Memo 2".
        QTest::addRow("voice memos follow the SQLite library")
            << QStringList{"library", "locations", "recordings"} << true << true << "Itlp Song|Memo 1|Memo 2"
            << "Itlp iPod" << "";
        // Here the library cannot be located, so the load falls back to the iTunesDB and the memos
        // are gone. In the next row nothing loads, and the memos stay.
        QTest::addRow("voice memos go with a fall back to the iTunesDB")
            << QStringList{"library", "recordings", "itunesdb"} << true << true << "Hells Bells" << "Anna's iPod"
            << "\\r\\nitdb, ";
        QTest::addRow("voice memos stay when nothing loads")
            << QStringList{"recordings"} << true << false << "Memo 1|Memo 2" << "iPod" << "\\r\\nitdb, " + itunesDbFailed;
        QTest::addRow("no voice memos when SQLite is not preferred")
            << QStringList{"itunesdb", "recordings"} << false << true << "Hells Bells" << "Anna's iPod" << "";
    }

    void loadingOrder()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, preferSqlite);
        QFETCH(bool, result);
        QFETCH(QString, titles);
        QFETCH(QString, deviceName);
        QFETCH(QString, log);
        // Sources are placed in list order, before any load is attempted.
        for (const QString &file : files)
            Place(file);
        QCOMPARE(FDb->LoadMediaLibrary(preferSqlite), result);
        QStringList seen;
        for (int i = 0; i < FDb->Tracks.Count(); ++i)
            seen << FDb->Tracks[i].Title;
        QCOMPARE(seen.join(u'|'), titles);
        QCOMPARE(FDevice->GetDeviceName(), deviceName);
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(log),
                                         QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(FDb->ErrorLog).hasMatch(), qPrintable(FDb->ErrorLog));
        // The log must never contain "[X]", whatever the row.
        QVERIFY(!FDb->ErrorLog.contains(QStringLiteral("[X]")));
    }

    void deviceIsNeverWritten_data()
    {
        QTest::addColumn<QStringList>("files");
        // Covers each source that is read in place, including the damaged ones, whose failed reads
        // must also leave no trace.
        QTest::addRow("the .itlp set") << QStringList{"library", "locations", "dynamic"};
        QTest::addRow("MediaLibrary") << QStringList{"media"};
        QTest::addRow("MediaLibrary with a -wal on the device") << QStringList{"media-wal"};
        QTest::addRow("a damaged MediaLibrary") << QStringList{"media-truncated"};
        QTest::addRow("a damaged Locations.itdb") << QStringList{"library", "locations-text"};
    }

    void deviceIsNeverWritten()
    {
        // Read in place on a mounted iPod, the databases get no journal,
        // "-shm" or "-wal", no checkpoint and no change of a byte.
        QFETCH(QStringList, files);
        for (const QString &file : files)
            Place(file);
        // The whole iPod tree is compared, so any journal, "-shm" or "-wal" file left beside a
        // database also counts as a change.
        const auto before = Snapshot(FIpod);
        FDb->LoadMediaLibrary(true);
        QCOMPARE(Snapshot(FIpod), before);
    }

    void mountedWalRowsAreRead_data()
    {
        QTest::addColumn<bool>("namedFolder");
        // In the named-folder row the device is given only the folder through TNamedFolderSource
        // and scope NamedFolder. Its ScratchFolder must be empty before the load and set after it.
        QTest::addRow("any device") << false;
        // A device object serving only a folder named on the command line
        // makes its private folder only when a copy needs it.
        QTest::addRow("a named folder") << true;
    }

    // A MediaLibrary on a mounted volume whose rows are all still in its
    // "-wal": they are read (through a private copy of the database and its
    // log), the device keeps every byte, and the copy is gone afterwards.
    void mountedWalRowsAreRead()
    {
        // Place("media-wal") leaves every row in MediaLibrary.sqlitedb-wal, as the size check
        // confirms. A read that ignored the log would find no tracks.
        QFETCH(bool, namedFolder);
        Place(QStringLiteral("media-wal"));
        QVERIFY(QFileInfo(FITunes + QStringLiteral("MediaLibrary.sqlitedb-wal")).size() > 0);
        TNamedFolderSource folders({FIpod});
        std::unique_ptr<TIpodDevice> named;
        TIpodDevice *device = FDevice;
        if (namedFolder) {
            named = std::make_unique<TIpodDevice>(nullptr, nullptr, &folders, TIpodDevice::TScope::NamedFolder);
            QVERIFY(named->ScanDrive(FIpod));
            QVERIFY(named->ScratchFolder().isEmpty());
            device = named.get();
        }
        // The db is built on whichever device the row picked. The snapshot is taken just before
        // the load, so only the load itself is compared.
        TIpodMusicDb db(device);
        const auto before = Snapshot(FIpod);
        QVERIFY(db.LoadMediaLibrary(true));
        QCOMPARE(TrackSummary(db), QStringLiteral("SQL Song@iPod_Control/Music/F00/S.mp3"));
        QCOMPARE(device->GetDeviceName(), QStringLiteral("SQLite iPod"));
        QCOMPARE(Snapshot(FIpod), before);
        // The scratch folder exists after the load, but it holds no files, hidden ones included.
        // The private copy and its log are deleted once read.
        QVERIFY(!device->ScratchFolder().isEmpty());
        QCOMPARE(QDir(device->ScratchFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void iosCopiesAreReadAndDeleted_data()
    {
        // source picks how the phone's library is written: a MediaLibrary with its rows left in
        // "-wal", or the .itlp set. Both rows expect the same tracks.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("tracks");
        QTest::addRow("MediaLibrary with every row in its -wal")
            << "media-wal" << "Phone Song@iTunes_Control/Music/F01/P.m4a | Memo@Recordings/Memo.m4a";
        QTest::addRow("the .itlp set") << "itlp" << "Phone Song@iTunes_Control/Music/F01/P.m4a | Memo@Recordings/Memo.m4a";
    }

    void iosCopiesAreReadAndDeleted()
    {
        // An iPhone served by the simulator: the databases come as local
        // copies ("-wal" beside its database), are read with the device's
        // uncheckpointed rows, and are gone afterwards. The device sees no
        // write.
        QFETCH(QString, source);
        QFETCH(QString, tracks);
        QTemporaryDir media;
        const QString itunes = media.filePath(QStringLiteral("iTunes_Control/iTunes/"));
        TLibContent content;
        content.MasterName = QStringLiteral("Phone");
        // The content lists one track of size 4, and the file written for it holds the four bytes
        // "four". Recordings/Memo.m4a holds the ten bytes "memo bytes".
        content.Tracks = {{11, "Phone Song", "A", "B", "C", "iTunes_Control/Music/F01", "P.m4a", 4, 1000, 0, 0}};
        if (source == QLatin1String("media-wal"))
            WriteMediaLibrary(itunes + QStringLiteral("MediaLibrary.sqlitedb"), content, true);
        else
            WriteItlpSet(itunes + QStringLiteral("iTunes Library.itlp"), content);
        WriteFile(media.filePath(QStringLiteral("iTunes_Control/Music/F01/P.m4a")), "four");
        WriteFile(media.filePath(QStringLiteral("Recordings/Memo.m4a")), "memo bytes");
        // Start returns an empty string on success, otherwise the reason, which QVERIFY2 prints.
        TIphoneSim sim(media.path());
        const QString failure = sim.Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        TFakeVolumeSource volumes;
        TIpodDevice device(nullptr, nullptr, &volumes);
        // QTRY_VERIFY_WITH_TIMEOUT keeps processing events until the device reports itself
        // connected as an iOS device, or fails after 20000 ms. The log is then cleared so the load
        // starts from an empty log.
        QTRY_VERIFY_WITH_TIMEOUT(device.IsConnected && device.IsIosDevice, 20000);
        device.ErrorLog.clear();

        TIpodMusicDb db(&device);
        QVERIFY(db.LoadMediaLibrary(true));
        QCOMPARE(TrackSummary(db), tracks);
        // The song keeps the size 4. The memo's 10 is the length of "memo bytes" on the device,
        // and its kind is mkVoiceMemo.
        QCOMPARE(db.Tracks[0].Size, 4);
        QCOMPARE(db.Tracks[1].Size, 10); // from the device
        QCOMPARE(db.Tracks[1].Kind, mkVoiceMemo);
        QCOMPARE(PlaylistSummary(db), QStringLiteral("Phone[]"));
        // TempFile records the local copy the load used. Neither it nor any "-wal", "-shm" or
        // "-journal" file beside it may remain.
        QVERIFY(!device.TempFile.isEmpty());
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QVERIFY2(!QFileInfo::exists(device.TempFile + QLatin1String(suffix)), suffix);
        // The simulator must have recorded no refusals; any it did record are printed.
        QVERIFY2(sim.Refusals().isEmpty(), qPrintable(sim.Refusals().join(u'\n')));
    }

private:
    static void WriteMediaSql(const QString &path, const QString &sql)
    {
        // Creates the MediaLibrary tables, then runs the caller's whole SQL string in one Exec.
        TSqlFile db(path);
        CreateMediaLibrarySchema(db);
        db.Exec(sql);
    }

    // Each file's TSqlFile lives only inside its own block, so it is gone before the next file is
    // opened. The rows for each file run between BEGIN and COMMIT.
    void WriteItlpSql(const QString &library, const QString &locations, const QString &dynamic)
    {
        {
            TSqlFile db(FItlp + QStringLiteral("Library.itdb"));
            CreateLibraryItdbSchema(db);
            db.Exec(QStringLiteral("BEGIN;") + library + QStringLiteral("COMMIT;"));
        }
        {
            TSqlFile db(FItlp + QStringLiteral("Locations.itdb"));
            CreateLocationsItdbSchema(db);
            db.Exec(QStringLiteral("BEGIN;") + locations + QStringLiteral("COMMIT;"));
        }
        // A null dynamic string writes no Dynamic.itdb. An empty one writes the file with its
        // schema but no rows.
        if (!dynamic.isNull()) {
            TSqlFile db(FItlp + QStringLiteral("Dynamic.itdb"));
            CreateDynamicItdbSchema(db);
            if (!dynamic.isEmpty())
                db.Exec(QStringLiteral("BEGIN;") + dynamic + QStringLiteral("COMMIT;"));
        }
    }

    static QByteArray NotADatabase()
    {
        // Gives a text file of 20 identical lines. The loadingOrder rows expect reading it to log
        // "not a database".
        return QByteArray("This is not a database, only a text file with a long enough line.\n").repeated(20);
    }

    // Puts one named source onto the test iPod.
    void Place(const QString &what)
    {
        // Every MediaLibrary source holds the same single track, "SQL Song", and the master name
        // "SQLite iPod", which loadingOrder looks for.
        const QString media = FITunes + QStringLiteral("MediaLibrary.sqlitedb");
        TLibContent sqlite;
        sqlite.MasterName = QStringLiteral("SQLite iPod");
        sqlite.Tracks = {{5, "SQL Song", "A", "B", "C", "iPod_Control/Music/F00", "S.mp3", 10, 1000, 0, 0}};
        if (what == "media") {
            WriteMediaLibrary(media, sqlite);
        } else if (what == "media-wal") {
            WriteMediaLibrary(media, sqlite, true);
        } else if (what == "media-empty") {
            sqlite.Tracks.clear();
            WriteMediaLibrary(media, sqlite);
        } else if (what == "media-text") {
            WriteFile(media, NotADatabase());
        } else if (what == "media-encrypted") {
            // Fills 8192 bytes with a fixed formula. The content is the same on every run and has
            // no header, and the row expects "not a database".
            QByteArray bytes(8192, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            WriteFile(media, bytes);
        } else if (what == "media-truncated") {
            // 400 extra tracks make the file large; it is then cut to a third of its size. The
            // read fails with some SQLite error, which the row matches with ".+".
            for (int i = 0; i < 400; ++i)
                sqlite.Tracks << TLibTrack{100 + i, QStringLiteral("Song %1").arg(i), "A", "B", "C", "F", "x.mp3", 1, 1, 0, 0};
            WriteMediaLibrary(media, sqlite);
            QFile file(media);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.resize(file.size() / 3));
        } else if (what.startsWith(QStringLiteral("library")) || what.startsWith(QStringLiteral("locations"))
                   || what.startsWith(QStringLiteral("dynamic"))) {
            // The part before the first '-' picks the file, capitalised: "locations-text" gives
            // "Locations.itdb" under FItlp.
            const QString name = what.section(u'-', 0, 0);
            const QString path = FItlp + name.at(0).toUpper() + name.mid(1) + QStringLiteral(".itdb");
            if (what.endsWith(QStringLiteral("-text"))) {
                WriteFile(path, NotADatabase());
                return;
            }
            TLibContent itlp;
            itlp.MasterName = QStringLiteral("Itlp iPod");
            itlp.Tracks = {{7, "Itlp Song", "A", "B", "C", "iPod_Control/Music/F00", "I.mp3", 10, 1000, 0, 0}};
            // The whole set is written into a temporary folder and only the named file is copied
            // onto the iPod, so one .itdb can be placed without the others.
            QTemporaryDir set;
            WriteItlpSet(set.path(), itlp);
            QDir().mkpath(FItlp);
            // QFile::copy does not overwrite an existing file, so any earlier file at that path is
            // removed first.
            QFile::remove(path);
            QVERIFY(QFile::copy(set.filePath(QFileInfo(path).fileName()), path));
        } else if (what == "recordings") {
            // Two memos of 4 and 8 bytes are written under /Recordings, where loadingOrder expects
            // "Memo 1" and "Memo 2".
            WriteFile(FIpod + QStringLiteral("/Recordings/Memo 1.m4a"), "aaaa");
            WriteFile(FIpod + QStringLiteral("/Recordings/Memo 2.m4a"), "bbbbbbbb");
        } else if (what == "itunesdb") {
            // A one-track iTunesDB whose only playlist lists song 101 under the name loadingOrder
            // expects as the device name. Its location uses ':' as the separator.
            TITunesDbWriter writer;
            TDbTrack song;
            song.Id = 101;
            song.Title = QStringLiteral("Hells Bells");
            song.Location = QStringLiteral(":iPod_Control:Music:F00:ABCD.mp3");
            writer.Tracks = {song};
            TDbPlaylist master;
            master.Name = QStringLiteral("Anna's iPod");
            master.TrackIds = {101};
            writer.Playlists = {master};
            WriteFile(FITunes + QStringLiteral("iTunesDB"), writer.Build());
        } else {
            // An unknown source name fails the test rather than placing nothing.
            QFAIL(qPrintable(QStringLiteral("no source named ") + what));
        }
    }

    // FFixture owns the simulated iPod. FIpod is its root, FITunes its iTunes folder and FItlp the
    // "iTunes Library.itlp" folder inside it, both ending in '/'.
    std::unique_ptr<TTestIpod> FFixture;
    QString FIpod, FITunes, FItlp;
    TIpodDevice *FDevice = nullptr;
    std::unique_ptr<TIpodMusicDb> FDb;
};

// Runs the tests with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestSqliteLibrary)
#include "tst_sqlitelibrary.moc"
