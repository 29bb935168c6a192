// Reading the binary music database of a mounted iPod into tracks and
// playlists, and the model's own rules.
#include "testipod.h"
#include "itunesdbwriter.h"
#include "musicdb.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// Three tracks whose extensions give three kinds (mp3 music, M4V movie, m4r tone) and three
// playlists: the master with all tracks, Favourites in another order, and a smart one whose smart
// data comes before its name.
TITunesDbWriter SampleLibrary()
{
    TITunesDbWriter writer;
    TDbTrack song;
    song.Id = 101;
    song.Rating = 80;
    song.Size = 4200000;
    song.DurationMs = 215000;
    song.PlayCount = 12;
    song.Title = QStringLiteral("Hells Bells");
    song.Location = QStringLiteral(":iPod_Control:Music:F00:ABCD.mp3");
    song.Album = QStringLiteral("Back in Black");
    song.Artist = QStringLiteral("AC/DC");
    song.Genre = QStringLiteral("Rock");
    TDbTrack movie;
    movie.Id = 102;
    movie.Size = 3000000000u; // above 2^31: stays positive
    movie.DurationMs = 3600000;
    movie.Title = QStringLiteral("東京物語 🎬");
    movie.Location = QStringLiteral(":iPod_Control:Music:F01:EFGH.M4V");
    TDbTrack tone;
    // An id above 2^31, which must stay positive once widened to qint64.
    tone.Id = 0xF0000001u;
    tone.Size = 1000;
    tone.Title = QStringLiteral("Ring");
    tone.Location = QStringLiteral(":iPod_Control:Music:F02:R.m4r");
    writer.Tracks = {song, movie, tone};
    TDbPlaylist master;
    master.Name = QStringLiteral("Anna's iPod");
    master.TrackIds = {101, 102, 0xF0000001u};
    TDbPlaylist favourites;
    favourites.Name = QStringLiteral("Favourites");
    favourites.TrackIds = {0xF0000001u, 101};
    TDbPlaylist smart;
    smart.Name = QStringLiteral("Top Rated");
    smart.Smart = true;
    smart.SmartDataFirst = true;
    smart.TrackIds = {101};
    writer.Playlists = {master, favourites, smart};
    return writer;
}

// Copies every field a read fills in, so two readings compare with one defaulted == and one
// QCOMPARE.
struct TTrackRow {
    QString Title, Artist, Album, Genre, Location;
    qint64 TrackId, Size;
    int DurationMs, Rating, PlayCount, Kind;
    QString TimeText;
    bool operator==(const TTrackRow &) const = default;
};

QList<TTrackRow> Rows(const TIpodMusicDb &db)
{
    QList<TTrackRow> rows;
    for (int i = 0; i < db.Tracks.Count(); ++i) {
        const TTrackItem &t = db.Tracks[i];
        rows.append({t.Title, t.Artist, t.Album, t.Genre, t.Location, t.TrackId, t.Size, t.DurationMs, t.Rating,
                     t.PlayCount, int(t.Kind), t.TimeText});
    }
    return rows;
}

// Member ids of every playlist in list order, for comparing two reads at once.
QList<std::vector<qint64>> Members(const TIpodMusicDb &db)
{
    QList<std::vector<qint64>> members;
    for (int i = 0; i < db.Playlists.Count(); ++i)
        members << db.Playlists.GetItem(i).TrackIds;
    return members;
}
} // namespace

class TestITunesDb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A fresh fixture iPod per test; FDevice points into it and FDb reads through it.
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FIpod = FFixture->Root;
        FDevice = FFixture->Device.get();
        FDb = std::make_unique<TIpodMusicDb>(FDevice);
    }

    void cleanup()
    {
        // The database is released before the fixture that owns its device.
        FDb.reset();
        FFixture.reset();
    }

    void readsTracksAndPlaylists()
    {
        // false installs the plain iTunesDB and removes any iTunesCDB.
        Install(SampleLibrary().Build(), false);
        QVERIFY(FDb->LoadMediaLibrary(true));
        QCOMPARE(FDb->Tracks.Count(), 3);
        const TTrackItem &song = FDb->Tracks[0];
        QCOMPARE(song.Title, QStringLiteral("Hells Bells"));
        QCOMPARE(song.Artist, QStringLiteral("AC/DC"));
        QCOMPARE(song.Album, QStringLiteral("Back in Black"));
        QCOMPARE(song.Genre, QStringLiteral("Rock"));
        QCOMPARE(song.Location, QStringLiteral(":iPod_Control:Music:F00:ABCD.mp3"));
        QCOMPARE(song.TrackId, 101);
        QCOMPARE(song.Rating, quint8(80));
        // 215000 ms is 3 min 35 s; 4200000 / 1048576 = 4.005, shown as 4.01 MB.
        QCOMPARE(song.Size, 4200000);
        QCOMPARE(song.DurationMs, 215000);
        QCOMPARE(song.PlayCount, 12);
        QCOMPARE(song.TimeText, QStringLiteral("3:35"));
        QCOMPARE(song.SizeText, QStringLiteral("4.01 MB"));
        QVERIFY(song.Checked);
        // Tracks read from the database are expected to carry -1 for TransferState and
        // ITunesSourceId.
        QCOMPARE(song.TransferState, -1);
        QCOMPARE(song.ITunesSourceId, -1);
        QCOMPARE(song.Kind, mkMusic);

        const TTrackItem &movie = FDb->Tracks[1];
        QCOMPARE(movie.Title, QStringLiteral("東京物語 🎬"));
        QCOMPARE(movie.Size, qint64(3000000000));
        QCOMPARE(movie.Kind, mkMovie);
        // 3600000 ms reaches an hour, so an hour field appears.
        QCOMPARE(movie.TimeText, QStringLiteral("1:00:00"));
        QCOMPARE(FDb->Tracks[2].TrackId, qint64(0xF0000001u));
        QCOMPARE(FDb->Tracks[2].Kind, mkTone);

        QCOMPARE(FDb->Tracks.CheckedCount, 3);
        // 4200000 + 3000000000 + 1000 = 3004201000, more than 32 bits hold, so the checked total
        // must be 64-bit.
        QCOMPARE(FDb->Tracks.CheckedSize, qint64(4200000) + 3000000000 + 1000);
        QCOMPARE(FDb->TotalSize, FDb->Tracks.CheckedSize);

        QCOMPARE(FDb->Playlists.Count(), 3);
        QCOMPARE(FDb->Playlists.GetItem(1).Name, QStringLiteral("Favourites"));
        QCOMPARE(FDb->Playlists.GetItem(1).TrackIds, (std::vector<qint64>{0xF0000001u, 101}));
        // TrackCount follows the member count, 2.
        QCOMPARE(FDb->Playlists.GetItem(1).TrackCount, 2);
        QVERIFY(!FDb->Playlists.GetItem(1).Smart);
        // Smart data ahead of the name: marked smart, named all the same.
        QVERIFY(FDb->Playlists.GetItem(2).Smart);
        QCOMPARE(FDb->Playlists.GetItem(2).Name, QStringLiteral("Top Rated"));
        // The master playlist names the device.
        QCOMPARE(FDevice->GetDeviceName(), QStringLiteral("Anna's iPod"));
        // The iTunesCDB was tried first.
        QCOMPARE(FDevice->ErrorLog, QStringLiteral("\r\nNot found: /iPod_Control/iTunes/iTunesCDB"));
    }

    void compressedEqualsPlain()
    {
        TITunesDbWriter writer = SampleLibrary();
        Install(writer.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        const QList<TTrackRow> plainTracks = Rows(*FDb);
        const auto plainMembers = Members(*FDb);

        // A second database over the same device; Install with true removes iTunesDB, so this read
        // can only come from the compressed file.
        TIpodMusicDb compressed(FDevice);
        Install(writer.BuildCompressed(), true);
        QVERIFY(compressed.ReadITunesDb());
        QCOMPARE(Rows(compressed), plainTracks);
        QCOMPARE(Members(compressed), plainMembers);
    }

    void layoutVariants_data()
    {
        QTest::addColumn<QList<quint32>>("datasets");
        QTest::addColumn<bool>("upperCase");
        QTest::addColumn<quint32>("trackHeaderLength");
        // Datasets of other types, wherever they sit in the order, must be skipped; the read of
        // the reference layout gives the expected rows.
        QTest::addRow("other dataset types first") << QList<quint32>{4, 5, 1, 3, 2} << false << 0x184u;
        QTest::addRow("other dataset types between and after") << QList<quint32>{1, 4, 2, 5} << false << 0x184u;
        QTest::addRow("upper-case tags") << QList<quint32>{1, 3, 2} << true << 0x184u;
        // 84 instead of 0x184: the reader must follow each track's own header length to reach its
        // data objects.
        QTest::addRow("short track headers") << QList<quint32>{1, 3, 2} << false << 84u;
    }

    void layoutVariants()
    {
        QFETCH(QList<quint32>, datasets);
        QFETCH(bool, upperCase);
        QFETCH(quint32, trackHeaderLength);
        TITunesDbWriter reference = SampleLibrary();
        Install(reference.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        const QList<TTrackRow> expected = Rows(*FDb);
        const auto expectedMembers = Members(*FDb);

        TITunesDbWriter writer = SampleLibrary();
        writer.DatasetOrder = datasets;
        writer.UpperCaseTags = upperCase;
        for (TDbTrack &track : writer.Tracks)
            track.HeaderLength = trackHeaderLength;
        Install(writer.Build(), false);
        TIpodMusicDb db(FDevice);
        QVERIFY(db.ReadITunesDb());
        QCOMPARE(Rows(db), expected);
        QCOMPARE(Members(db), expectedMembers);
    }

    void zeroTracks()
    {
        TITunesDbWriter writer;
        TDbPlaylist master;
        master.Name = QStringLiteral("Empty iPod");
        writer.Playlists = {master};
        Install(writer.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        QCOMPARE(FDb->Tracks.Count(), 0);
        QCOMPARE(FDb->Playlists.Count(), 1);
    }

    void strings_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("title");
        // Strings are stored as UTF-16 little-endian bytes; the five bytes A,0,B,0,C are expected
        // to give three characters.
        QTest::addRow("odd length: last byte is one more character") << QByteArray("A\0B\0C", 5) << "ABC";
        QTest::addRow("U+0000 ends the text") << QByteArray("A\0\0\0B\0", 6) << "A";
        QTest::addRow("empty") << QByteArray() << "";
    }

    void strings()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, title);
        TITunesDbWriter writer;
        TDbTrack track;
        track.Id = 1;
        track.Title = QString(); // written raw below
        track.Location = QStringLiteral(":iPod_Control:Music:F00:A.mp3");
        // The type-1 object supplies the title, as the expected Title shows; the location object
        // must still be found after the raw one.
        track.ExtraObjects = {TITunesDbWriter::RawStringObject(1, stored)};
        writer.Tracks = {track};
        Install(writer.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        QCOMPARE(FDb->Tracks[0].Title, title);
        QCOMPARE(FDb->Tracks[0].Location, QStringLiteral(":iPod_Control:Music:F00:A.mp3"));
    }

    void playlistObjectsAndItems()
    {
        TITunesDbWriter writer = SampleLibrary();
        // A reference into the writer's list, so the changes below land in what Build writes.
        TDbPlaylist &favourites = writer.Playlists[1];
        // Objects of types 52, 53 and 100 do not end the run of data objects,
        // and are never decoded as text.
        favourites.ExtraObjects = {TITunesDbWriter::OpaqueObject(52, QByteArray(16, 'x')),
                                   TITunesDbWriter::RawStringObject(53, QByteArray("Z\0", 2)),
                                   TITunesDbWriter::OpaqueObject(100, QByteArray(8, '\0')),
                                   TITunesDbWriter::StringObject(1, QStringLiteral("Renamed"))};
        // The expected name comes from the type-1 object listed after the 52, 53 and 100 objects,
        // so a walk that stopped at one of them would not reach it.
        favourites.Smart = true;
        favourites.ForeignItems = 2;
        Install(writer.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        const TPlayListItem &item = FDb->Playlists.GetItem(1);
        QCOMPARE(item.Name, QStringLiteral("Renamed"));
        QVERIFY(item.Smart);
        // Items with another tag are skipped and add nothing.
        QCOMPARE(item.TrackIds, (std::vector<qint64>{0xF0000001u, 101}));
        QCOMPARE(item.TrackCount, 2);
        // The next playlist still reads by its name, so the skipped objects' lengths were
        // honoured.
        QCOMPARE(FDb->Playlists.GetItem(2).Name, QStringLiteral("Top Rated"));
    }

    void wrongTagInATrackKeepsTheTextsBeforeIt()
    {
        TITunesDbWriter writer;
        TDbTrack track;
        track.Id = 7;
        track.Title = QStringLiteral("Kept");
        // Overwriting the tag with xxxx keeps the object's lengths; the test expects the walk
        // through this track's objects to stop there, so the type-5 object after it adds nothing
        // either.
        QByteArray broken = TITunesDbWriter::StringObject(4, QStringLiteral("Lost"));
        broken.replace(0, 4, "xxxx");
        track.ExtraObjects = {broken, TITunesDbWriter::StringObject(5, QStringLiteral("Also lost"))};
        TDbTrack next;
        next.Id = 8;
        next.Title = QStringLiteral("Next");
        writer.Tracks = {track, next};
        Install(writer.Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        QCOMPARE(FDb->Tracks[0].Title, QStringLiteral("Kept"));
        QVERIFY(FDb->Tracks[0].Artist.isEmpty());
        QVERIFY(FDb->Tracks[0].Genre.isEmpty());
        // The next track is read in full, so the walk resumes at the following track.
        QCOMPARE(FDb->Tracks[1].Title, QStringLiteral("Next"));
    }

    void trackListEmptiesWhatWasAddedBefore()
    {
        // A voice memo and checked totals of 1 and 50 are set before the read; afterwards only
        // three database tracks remain and CheckedCount is 3, not 4, so the read clears the list
        // and its totals first.
        TTrackItem &memo = FDb->Tracks.Add();
        memo.Kind = mkVoiceMemo;
        FDb->Tracks.CheckedCount = 1;
        FDb->Tracks.CheckedSize = 50;
        Install(SampleLibrary().Build(), false);
        QVERIFY(FDb->ReadITunesDb());
        QCOMPARE(FDb->Tracks.Count(), 3);
        QCOMPARE(FDb->Tracks.CheckedCount, 3);
        for (int i = 0; i < FDb->Tracks.Count(); ++i)
            QVERIFY(FDb->Tracks[i].Kind != mkVoiceMemo);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("logStart");
        QByteArray wrongHeader = SampleLibrary().Build();
        wrongHeader.replace(0, 4, "mhxx");
        QByteArray damagedZlib = SampleLibrary().BuildCompressed();
        // Flips bits in every third byte from a fixed offset to the end, leaving the bytes before
        // it untouched, so only the compressed body is damaged.
        for (int i = 0xF4 + 2; i < damagedZlib.size(); i += 3)
            damagedZlib[i] = char(damagedZlib[i] ^ 0x5A);
        QByteArray wrongTrackList = SampleLibrary().Build();
        // indexOf finds the first mhlt and renames it; mhlp is renamed the same way below.
        wrongTrackList.replace(wrongTrackList.indexOf("mhlt"), 4, "mhzz");
        QByteArray wrongPlaylistList = SampleLibrary().Build();
        wrongPlaylistList.replace(wrongPlaylistList.indexOf("mhlp"), 4, "mhzz");
        // A wrong top tag logs MHDB incorrect; a wrong list tag fails with no log line, and only
        // the track list decides the result.
        QTest::addRow("header tag wrong") << wrongHeader << false << false << "\r\nMHDB incorrect";
        // The expected log starts with the reader's exception line and goes on with the device's
        // Not found line that failures() adds.
        QTest::addRow("damaged compressed body") << damagedZlib << true << false
                                                 << QStringLiteral("\r\nException on reading iTunesDb") + QChar(0x051E)
                                                        + QStringLiteral("\r\nNot found:");
        QTest::addRow("track list tag wrong") << wrongTrackList << false << false << "";
        QTest::addRow("playlist list tag wrong: tracks still read") << wrongPlaylistList << false << true << "";
    }

    void failures()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, compressed);
        QFETCH(bool, result);
        QFETCH(QString, logStart);
        Install(file, compressed);
        if (compressed) // a device log line for the reader to carry along
            FDevice->AddLog(QStringLiteral("Not found: /iPod_Control/iTunes/iTunesDB"));
        QCOMPARE(FDb->ReadITunesDb(), result);
        // An empty logStart means ErrorLog must stay empty; in either branch its text is printed
        // on failure.
        if (logStart.isEmpty())
            QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));
        else
            QVERIFY2(FDb->ErrorLog.startsWith(logStart), qPrintable(FDb->ErrorLog));
    }

    // Lengths and counts a damaged file may hold: the walk ends, reads
    // nothing outside the buffer (the sanitizers watch) and keeps what it read.
    void damagedLengthsEndTheWalk_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = SampleLibrary().Build();
        // Finds the match of tag numbered occurrence, counting from 0, by searching again one byte
        // past the last hit, then writes value as 32 bits at offset at within that record.
        auto patched = [&](const char *tag, int occurrence, int at, quint32 value) {
            QByteArray bytes = good;
            int index = -1;
            for (int i = 0; i <= occurrence; ++i)
                index = bytes.indexOf(tag, index + 1);
            TITunesDbWriter::PutU32(bytes, index + at, value);
            return bytes;
        };
        // 5 * 3 picks the sixteenth mhod in the file.
        QTest::addRow("zero-length data object in a playlist") << patched("mhod", 5 * 3, 8, 0);
        // Offsets match the records built in sharedObjectsAreNotDecodedAgain_data: header length
        // at 4, total length at 8, object count at 12 in a track, list count at 8 and dataset
        // count at 20 in mhbd.
        QTest::addRow("zero-length track") << patched("mhit", 0, 8, 0);
        QTest::addRow("zero-length dataset") << patched("mhsd", 0, 8, 0);
        QTest::addRow("zero-length playlist item") << patched("mhip", 0, 8, 0);
        QTest::addRow("huge dataset count") << patched("mhbd", 0, 20, 0xFFFFFFFF);
        QTest::addRow("huge track count") << patched("mhlt", 0, 8, 0xFFFFFFFF);
        QTest::addRow("huge data object count") << patched("mhit", 1, 12, 0xFFFFFFFF);
        QTest::addRow("huge string length") << patched("mhod", 0, 28, 0xFFFFFFF0);
        QTest::addRow("track length past the end") << patched("mhit", 0, 8, 0x7FFFFFFF);
        QTest::addRow("playlist header length past the end") << patched("mhyp", 1, 4, 0xFFFFFF00);
        QTest::addRow("huge playlist item count") << patched("mhyp", 1, 16, 0xFFFFFFFF);
        // Cuts keep a prefix of the file: 100 bytes into the first track, 45 bytes into the first
        // string object, the 24-byte header alone, or 10 bytes.
        QTest::addRow("cut in the middle of a track") << good.left(good.indexOf("mhit") + 100);
        QTest::addRow("cut in a string") << good.left(good.indexOf("mhod") + 45);
        QTest::addRow("header only") << good.left(24);
        QTest::addRow("shorter than a header") << good.left(10);
    }

    void damagedLengthsEndTheWalk()
    {
        QFETCH(QByteArray, file);
        Install(file, false);
        // The result is not checked: a damaged file may fail or partly succeed, and only the bound
        // matters, e.g. a 10-byte file allows 10 / 8 = 1 track at most.
        FDb->ReadITunesDb();
        // Every track read stands on bytes of its own in the file.
        QVERIFY(FDb->Tracks.Count() <= file.size() / 8);
    }

    // A crafted file in which many small records point at one long string
    // (through a header length that reaches far past their own bytes, or
    // lists that several datasets share): each text is decoded from the
    // record that holds it, so what is read never outgrows the file.
    void sharedObjectsAreNotDecodedAgain_data()
    {
        QTest::addColumn<QByteArray>("file");
        // 400 records point at one string of 16000 bytes (8000 UTF-16 characters); decoding it
        // once per record would give 400 × 16000 = 6400000 bytes of text from a file of a few tens
        // of kilobytes.
        constexpr int records = 400;
        constexpr int stringBytes = 16000;
        const QByteArray shared = TITunesDbWriter::StringObject(1, QString(stringBytes / 2, QLatin1Char('x')));
        auto build = [&](quint32 datasetType, const char *listTag, const char *recordTag, int recordBytes) {
            // The mhbd header: 24 bytes, its header length at offset 4 and a dataset count of 1 at
            // offset 20.
            QByteArray header(24, '\0');
            header.replace(0, 4, "mhbd");
            TITunesDbWriter::PutU32(header, 4, 24);
            TITunesDbWriter::PutU32(header, 20, 1);
            QByteArray dataset(16, '\0');
            dataset.replace(0, 4, "mhsd");
            TITunesDbWriter::PutU32(dataset, 4, 16);
            // The dataset type goes at 12; the total length at 8 is set once the body is known.
            TITunesDbWriter::PutU32(dataset, 12, datasetType);
            QByteArray list(12, '\0');
            list.replace(0, 4, listTag);
            TITunesDbWriter::PutU32(list, 4, 12);
            TITunesDbWriter::PutU32(list, 8, records);
            // 24 + 16 + 12 = 52; with 96-byte tracks the string starts at 52 + 400 × 96 = 38452.
            const int firstRecord = 24 + 16 + 12;
            const int sharedAt = firstRecord + records * recordBytes;
            QByteArray body;
            for (int i = 0; i < records; ++i) {
                QByteArray record(recordBytes, '\0');
                record.replace(0, 4, recordTag);
                const int at = firstRecord + i * recordBytes;
                // The header length leads to the shared string; the total
                // length says the record is only these few bytes.
                TITunesDbWriter::PutU32(record, 4, quint32(sharedAt - at));
                TITunesDbWriter::PutU32(record, 8, recordBytes);
                TITunesDbWriter::PutU32(record, 12, 1); // one data object (tracks)
                body += record;
            }
            body += shared;
            // The dataset's total length covers its header, the list, every record and the string,
            // so the walk stays inside the dataset.
            TITunesDbWriter::PutU32(dataset, 8, quint32(16 + list.size() + body.size()));
            return header + dataset + list + body;
        };
        // Type 1 with mhlt and mhit builds a track list, type 2 with mhlp and mhyp a playlist
        // list.
        QTest::addRow("tracks share one title") << build(1, "mhlt", "mhit", 96);
        QTest::addRow("playlists share one name") << build(2, "mhlp", "mhyp", 48);
    }

    void sharedObjectsAreNotDecodedAgain()
    {
        QFETCH(QByteArray, file);
        Install(file, false);
        FDb->ReadITunesDb();
        qint64 decoded = 0;
        for (int i = 0; i < FDb->Tracks.Count(); ++i) {
            const TTrackItem &t = FDb->Tracks[i];
            // Two bytes per decoded character, the UTF-16 size, so decoded text is measured
            // against the file size.
            decoded += 2 * (t.Title.size() + t.Location.size() + t.Album.size() + t.Artist.size() + t.Genre.size());
        }
        for (int i = 0; i < FDb->Playlists.Count(); ++i)
            decoded += 2 * FDb->Playlists.GetItem(i).Name.size();
        QVERIFY2(decoded <= file.size(), qPrintable(QStringLiteral("%1 bytes of text from a file of %2")
                                                        .arg(decoded)
                                                        .arg(file.size())));
    }

    // A database far larger than any real one (a sparse file of 200 GB on
    // the mounted volume) is refused before anything is allocated: the read
    // fails with the device's read-failure line and the program goes on.
    void hugeDatabaseIsRefused()
    {
        const QString path = FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB");
        // The compressed file is removed so the read goes to this iTunesDB.
        QFile::remove(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesCDB"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Only the tag is written; the resize extends the file to qint64(200) << 30 =
            // 214748364800 bytes, which stay unwritten on a filesystem with sparse files.
            QVERIFY(file.write("mhbd") == 4);
            if (!file.resize(qint64(200) << 30))
                QSKIP("This filesystem holds no sparse file of 200 GB");
        }
        QVERIFY(!FDb->ReadITunesDb());
        QCOMPARE(FDb->Tracks.Count(), 0);
        // The refusal surfaces as the device's read-failure line.
        QVERIFY2(FDevice->ErrorLog.endsWith(QStringLiteral("\r\niPod not found, connect iPod to try again.")),
                 qPrintable(FDevice->ErrorLog));
        // Removed at the end so the 200 GB file does not stay on the fixture volume.
        QFile::remove(path);
    }

    void formatDuration_data()
    {
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << 0u << "0:00";
        // Seconds are truncated: 59999 ms shows 0:59.
        QTest::addRow("just under a minute") << 59999u << "0:59";
        QTest::addRow("just under an hour") << 3599999u << "59:59";
        QTest::addRow("one hour") << 3600000u << "1:00:00";
        // 0xFFFFFFFF ms = 4294967 s = 1193 h and 167 s, i.e. 1193:02:47; hours are not capped.
        QTest::addRow("largest") << 0xFFFFFFFFu << "1193:02:47";
    }

    void formatDuration()
    {
        QFETCH(quint32, ms);
        QFETCH(QString, text);
        QCOMPARE(TIpodMusicDb::FormatDuration(ms), text);
    }

    void kindOfExtension_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("kind");
        QTest::addRow("mp3") << ".mp3" << int(mkMusic);
        // Matching ignores case; unknown and empty extensions fall back to music.
        QTest::addRow("MP3 in capitals") << ".MP3" << int(mkMusic);
        QTest::addRow("m4a") << ".m4a" << int(mkMusic);
        QTest::addRow("mp4") << ".mp4" << int(mkMovie);
        QTest::addRow("m4v") << ".m4v" << int(mkMovie);
        QTest::addRow("mov") << ".MOV" << int(mkMovie);
        QTest::addRow("epub") << ".epub" << int(mkBook);
        QTest::addRow("pdf") << ".pdf" << int(mkBook);
        QTest::addRow("M4R in capitals") << ".M4R" << int(mkTone);
        QTest::addRow("unknown") << ".ogg" << int(mkMusic);
        QTest::addRow("empty") << "" << int(mkMusic);
    }

    void kindOfExtension()
    {
        QFETCH(QString, extension);
        QFETCH(int, kind);
        QCOMPARE(int(TIpodMusicDb::KindOfExtension(extension)), kind);
    }

    void checkMarksKeepTheTotals()
    {
        TTrackList list;
        list.Add().Size = 10;
        list.Add().Size = 32;
        // Totals set by hand to match two checked items: 10 + 32 = 42.
        list.CheckedCount = 2;
        list.CheckedSize = 42;
        list.CheckItem(0); // already checked: nothing
        QCOMPARE(list.CheckedCount, 2);
        // Unchecking item 1 takes 1 and 32 off the totals once; the repeat changes nothing,
        // leaving 1 and 10.
        list.UncheckItem(1);
        list.UncheckItem(1); // already unchecked: nothing
        QCOMPARE(list.CheckedCount, 1);
        QCOMPARE(list.CheckedSize, 10);
        list.CheckItem(1);
        QCOMPARE(list.CheckedSize, 42);
        // Clear resets both totals to 0.
        list.Clear();
        QCOMPARE(list.CheckedCount, 0);
        QCOMPARE(list.CheckedSize, 0);
    }

    void trackIdLookupFindsTheFirstMatch()
    {
        TTrackList list;
        for (qint64 id : {5, 7, 5, 9})
            list.Add().TrackId = id;
        // 5 sits at indexes 0 and 2, and the first is returned; an absent id gives -1.
        QCOMPARE(list.IndexOfTrackId(5), 0);
        QCOMPARE(list.IndexOfTrackId(9), 3);
        QCOMPARE(list.IndexOfTrackId(4), -1);
        // Whatever earlier lookups built must still cover an item added later.
        list.Add().TrackId = 4; // added after a lookup
        QCOMPARE(list.IndexOfTrackId(4), 4);
        list.Clear();
        QCOMPARE(list.IndexOfTrackId(5), -1);
    }

    void noDatabaseLogsTheDevicesReasons()
    {
        // With neither file installed the load fails, and ErrorLog holds the database's own lines
        // followed by the device's Not found line for each file.
        QVERIFY(!FDb->LoadMediaLibrary(true));
        QCOMPARE(FDb->ErrorLog, QStringLiteral("\r\nitdb, \r\niTunesDb, \r\nNot found: /iPod_Control/iTunes/iTunesCDB"
                                               "\r\nNot found: /iPod_Control/iTunes/iTunesDB"));
        // No master playlist was read, so the device keeps the name iPod.
        QCOMPARE(FDevice->GetDeviceName(), QStringLiteral("iPod"));
    }

    void fileChangedWhileWalked_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readable");
        QTest::addRow("cut to nothing") << "cut to nothing" << false;
        QTest::addRow("cut in half") << "cut in half" << false;
        QTest::addRow("rewritten, same size") << "rewritten" << false;
        // Where an open file keeps its bytes after removal, the read completes.
        QTest::addRow("removed (the open file keeps its bytes)") << "removed" << true;
    }

    void fileChangedWhileWalked()
    {
        // The database is walked in blocks: a file cut short meanwhile (the
        // iPod pulled, another program writing it) must not raise SIGBUS or
        // leave a library made of two versions of the file.
        QFETCH(QString, change);
        QFETCH(bool, readable);
        TITunesDbWriter writer = SampleLibrary();
        // 3000 copies of the first track with new ids and titles make the file larger than 4 × 256
        // × 1024 = 1048576 bytes, so it is read in several blocks.
        for (quint32 i = 0; i < 3000; ++i) {
            TDbTrack track = writer.Tracks.first();
            track.Id = 1000 + i;
            track.Title = QStringLiteral("Track %1").arg(i);
            writer.Tracks << track;
        }
        const QByteArray bytes = writer.Build();
        QVERIFY(bytes.size() > 4 * 256 * 1024);
        Install(bytes, false);
        const QString path = FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB");

        int reads = 0;
        // Runs before each block read and acts once, on the second read, and only if that read is
        // not at offset 0, so the first block has already come from the unchanged file.
        TBlockFile::SetBeforeRead([&](const TBlockFile &, qint64 offset) {
            if (++reads != 2 || offset == 0)
                return;
            if (change == QLatin1String("removed")) {
                QVERIFY(QFile::remove(path));
            } else if (change == QLatin1String("rewritten")) {
                QByteArray other = bytes;
                // Every Track title, in its UTF-16 bytes, becomes Xrack with the same size, so
                // only the contents and the time change.
                other.replace("T\0r\0a\0c\0k\0", "X\0r\0a\0c\0k\0");
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QCOMPARE(file.write(other), other.size());
                // A later time, even where the file system's clock is coarse.
                QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            } else {
                // Truncates to half the bytes or to nothing.
                QVERIFY(QFile::resize(path, change == QLatin1String("cut in half") ? bytes.size() / 2 : 0));
            }
        });
        const bool result = FDb->ReadITunesDb();
        // The hook is cleared before any check, since a failed check returns from this function
        // while the hook still holds references to its locals.
        TBlockFile::SetBeforeRead({});
        QVERIFY(reads >= 2);
        QCOMPARE(result, readable);
        if (readable) {
            // 3 sample tracks + 3000 copies = 3003; the last is Track 2999.
            QCOMPARE(FDb->Tracks.Count(), 3003);
            QCOMPARE(FDb->Tracks[3002].Title, QStringLiteral("Track 2999"));
            QCOMPARE(FDb->Playlists.Count(), 3);
        } else {
            // A failed read keeps nothing from either version of the file: no tracks, no
            // playlists, TotalSize 0.
            QCOMPARE(FDb->Tracks.Count(), 0);
            QCOMPARE(FDb->Playlists.Count(), 0);
            QCOMPARE(FDb->TotalSize, 0);
            QVERIFY(FDevice->ErrorLog.endsWith(QStringLiteral("\r\niPod not found, connect iPod to try again.")));
        }
    }

private:
    void Install(const QByteArray &file, bool compressed)
    {
        // Both database files are removed first so only the one just written can be read.
        QFile::remove(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        QFile::remove(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesCDB"));
        WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/") + (compressed ? "iTunesCDB" : "iTunesDB"), file);
    }

    std::unique_ptr<TTestIpod> FFixture;
    QString FIpod;
    // Owned by the fixture; valid from init until cleanup.
    TIpodDevice *FDevice = nullptr;
    std::unique_ptr<TIpodMusicDb> FDb;
};

QTEST_GUILESS_MAIN(TestITunesDb)
#include "tst_itunesdb.moc"
