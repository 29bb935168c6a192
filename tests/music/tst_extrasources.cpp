// Ringtones and books from their property lists (binary lists as the device
// layer converts them, and XML ones), voice memos from the recordings
// folder, each with its real size from the device.
#include "musicdb.h"
#include "plistwriter.h"
#include "testipod.h"

#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

// Title/Artist/Album/Genre@Location=Size, one per track.
QString Summary(const TIpodMusicDb &db)
{
    QStringList parts;
    for (int i = 0; i < db.Tracks.Count(); ++i) {
        const TTrackItem &t = db.Tracks[i];
        // The five-string arg() overload takes only strings, so the numeric Size is filled into %6
        // by a second call; empty fields leave slashes side by side, as in
        // Bell///@/iTunes_Control/Ringtones/ABCD.m4r=1234.
        parts << QStringLiteral("%1/%2/%3/%4@%5=%6").arg(t.Title, t.Artist, t.Album, t.Genre, t.Location).arg(t.Size);
    }
    return parts.join(QStringLiteral(" | "));
}

// Pairs a ringtone file name with its property list, in the shape RingtonesPlist takes; the
// expected location puts the name after /iTunes_Control/Ringtones/.
TRingtoneEntry Ringtone(const QString &file, const TPlistPairs &properties)
{
    return {file, properties};
}

// A ringtone as a device lists it: the four properties read and some not.
TPlistPairs FullRingtone(const QString &name)
{
    // Only Name, Artist, Album and Genre reach the expected summary; a Total Time of 27000 here
    // still leaves ringtones() expecting a duration of 30000.
    return {{QStringLiteral("GUID"), QStringLiteral("8F1B2C3D4E5F6071")},
            {QStringLiteral("Name"), name},
            {QStringLiteral("Total Time"), 27000},
            {QStringLiteral("Artist"), QStringLiteral("Ringer")},
            {QStringLiteral("PID"), 4242},
            {QStringLiteral("Album"), QStringLiteral("Tones")},
            {QStringLiteral("Protected Content"), false},
            {QStringLiteral("Genre"), QStringLiteral("Ringtone")}};
}

} // namespace

class TestExtraSources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each test gets a fresh fixture iPod: Root is its mount folder, and the database reads
        // through the fixture's device.
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FIpod = FFixture->Root;
        FDb = std::make_unique<TIpodMusicDb>(FFixture->Device.get());
        // The files the lists name, so their sizes come from the device.
        WriteFile(FIpod + QStringLiteral("/iTunes_Control/Ringtones/ABCD.m4r"), PatternBytes(1234));
        WriteFile(FIpod + QStringLiteral("/iTunes_Control/Ringtones/EFGH.M4R"), PatternBytes(99));
        WriteFile(FIpod + QStringLiteral("/Books/0001.epub"), PatternBytes(5000));
        // The folder book is expected to weigh the sum of its files: 20 + 300 = 320.
        WriteFile(FIpod + QStringLiteral("/Books/Unpacked/mimetype"), PatternBytes(20));
        WriteFile(FIpod + QStringLiteral("/Books/Unpacked/OEBPS/content.opf"), PatternBytes(300));
    }

    void cleanup()
    {
        // The database is released before the fixture that owns the device it was built on.
        FDb.reset();
        FFixture.reset();
    }

    void ringtones_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("tracks");
        const QString full = QStringLiteral("Bell/Ringer/Tones/Ringtone@/iTunes_Control/Ringtones/ABCD.m4r=1234");
        // Each case runs twice, once as an XML list and once as a binary one that WriteXml
        // converts, so both forms must read alike.
        for (const bool binary : {false, true}) {
            const char *form = binary ? "binary" : "XML";
            QTest::addRow("%s: every property", form)
                << RingtonesPlist({Ringtone("ABCD.m4r", FullRingtone("Bell"))}, binary) << full;
            // Missing properties become empty fields, not a skipped entry.
            QTest::addRow("%s: only a name", form)
                << RingtonesPlist({Ringtone("ABCD.m4r", {{"Name", "Bell"}})}, binary)
                << "Bell///@/iTunes_Control/Ringtones/ABCD.m4r=1234";
            // song.m4a and noext are dropped because only .m4r files count, matched regardless of
            // case; the lower-case key name on EFGH.M4R still gives the title Loud.
            QTest::addRow("%s: other files skipped, capitals kept", form)
                << RingtonesPlist({Ringtone("song.m4a", FullRingtone("Song")), Ringtone("ABCD.m4r", FullRingtone("Bell")),
                                   Ringtone("noext", FullRingtone("Bare")), Ringtone("EFGH.M4R", {{"name", "Loud"}})},
                                  binary)
                << full + " | Loud///@/iTunes_Control/Ringtones/EFGH.M4R=99";
            // The entry is still listed; the missing file only makes its size 0, and ringtones()
            // then expects an empty SizeText.
            QTest::addRow("%s: a file the device lacks has size 0", form)
                << RingtonesPlist({Ringtone("GONE.m4r", {{"Name", "Gone"}})}, binary)
                << "Gone///@/iTunes_Control/Ringtones/GONE.m4r=0";
            // The third argument renames the top key, so no Ringtones dictionary is found and
            // nothing is read.
            QTest::addRow("%s: without the Ringtones key", form)
                << RingtonesPlist({Ringtone("ABCD.m4r", FullRingtone("Bell"))}, binary, "Tones") << "";
            QTest::addRow("%s: no ringtones", form) << RingtonesPlist({}, binary) << "";
        }
        // XML only: the top key is matched regardless of case.
        QTest::addRow("the key in other capitals")
            << RingtonesPlist({Ringtone("ABCD.m4r", FullRingtone("Bell"))}, false, "RINGTONES") << full;
        // The key has no value node after it, so the reader must stop there without stepping past
        // the end.
        QTest::addRow("a top dictionary of one node")
            << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Ringtones</key></dict></plist>")
            << "";
        QTest::addRow("an empty plist") << QByteArray("<plist version=\"1.0\"/>") << "";
        // Starts like a binary list but is only 18 bytes, under the 40-byte threshold in WriteXml,
        // so it reaches the reader unconverted and must fail as XML.
        QTest::addRow("not XML") << QByteArray("bplist00\x01\x02 garbage") << "";
        // The first 200 bytes of a valid list: malformed XML is expected to yield no tracks at
        // all.
        QTest::addRow("XML cut short")
            << RingtonesPlist({Ringtone("ABCD.m4r", FullRingtone("Bell"))}, false).left(200) << "";
        // EFGH.m4r is a key with no dictionary after it; the entry before it is kept.
        QTest::addRow("an odd entry at the end")
            << QByteArray("<plist><dict><key>Ringtones</key><dict><key>ABCD.m4r</key><dict><key>Name</key>"
                          "<string>Bell</string></dict><key>EFGH.m4r</key></dict></dict></plist>")
            << "Bell///@/iTunes_Control/Ringtones/ABCD.m4r=1234";
        // The &amp; must come back as a single ampersand in the title.
        QTest::addRow("entities decoded, comments ignored")
            << QByteArray("<plist><!-- made by hand --><dict><key>Ringtones</key><dict><key>ABCD.m4r</key>"
                          "<dict><key>Name</key><string>Rock &amp; Roll</string><!-- x --></dict></dict></dict></plist>")
            << "Rock & Roll///@/iTunes_Control/Ringtones/ABCD.m4r=1234";
    }

    void ringtones()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QString, tracks);
        // WriteXml stores the bytes as a file and hands the reader its path.
        FDb->ReadRingtonesList(WriteXml(plist));
        QCOMPARE(Summary(*FDb), tracks);
        qint64 size = 0;
        for (int i = 0; i < FDb->Tracks.Count(); ++i) {
            const TTrackItem &tone = FDb->Tracks[i];
            // Whatever the list says, each ringtone is expected to be a tone of 30000 ms shown as
            // 0:30, with TrackId 0 and checked.
            QCOMPARE(tone.Kind, mkTone);
            QCOMPARE(tone.DurationMs, 30000);
            QCOMPARE(tone.TimeText, QStringLiteral("0:30"));
            QCOMPARE(tone.TrackId, 0);
            QVERIFY(tone.Checked);
            // SizeText is formatted only for a nonzero size, so the missing GONE.m4r keeps it
            // empty.
            QCOMPARE(tone.SizeText, tone.Size ? TIpodMusicDb::FormatSizeText(tone.Size) : QString());
            size += tone.Size;
        }
        // Every tone is checked, so the checked totals and TotalSize equal the sum of sizes, e.g.
        // 1234 + 99 = 1333 in the capitals case.
        QCOMPARE(FDb->Tracks.CheckedCount, FDb->Tracks.Count());
        QCOMPARE(FDb->Tracks.CheckedSize, size);
        QCOMPARE(FDb->TotalSize, size);
    }

    void books_data()
    {
        QTest::addColumn<QByteArray>("plist");
        QTest::addColumn<QString>("tracks");
        // The entry carries no Size: the expected 5000 is the size of Books/0001.epub on the
        // device.
        const TPlistPairs epub{{"Artist", "Jane Austen"}, {"Name", "Emma"}, {"Kind", "epub"},
                               {"Path", "0001.epub"},     {"Persistent ID", "A1B2"}};
        // Book locations are relative to Books, with no leading slash, and Album and Genre stay
        // empty.
        const QString emma = QStringLiteral("Emma/Jane Austen//@Books/0001.epub=5000");
        for (const bool binary : {false, true}) {
            const char *form = binary ? "binary" : "XML";
            QTest::addRow("%s: a book", form) << BooksPlist({epub}, binary) << emma;
            // A Path naming a folder gives the folder's total size, 320.
            QTest::addRow("%s: a book kept as a folder", form)
                << BooksPlist({{{"Name", "Loose"}, {"Path", "Unpacked"}, {"Artist", "A"}}}, binary)
                << "Loose/A//@Books/Unpacked=320";
            // The one-property entry yields no track; the entry with Path and Kind yields a
            // nameless book at that path, listed before Emma.
            QTest::addRow("%s: two children are no book, three are", form)
                << BooksPlist({{{"Name", "Short"}}, {{"Path", "0001.epub"}, {"Kind", "epub"}}, epub}, binary)
                << "///@Books/0001.epub=5000 | " + emma;
            // Under a top key other than Books the list yields nothing.
            QTest::addRow("%s: without the Books key", form) << BooksPlist({epub}, binary, "Purchases") << "";
        }
        // Neither Name nor Path: the book is kept with an empty location and size 0, and its own
        // Size of 10 is not used.
        QTest::addRow("a book with no name and no path")
            << BooksPlist({{{"Kind", "pdf"}, {"Size", 10}, {"Hash", "00"}}}, false) << "///@=0";
    }

    void books()
    {
        QFETCH(QByteArray, plist);
        QFETCH(QString, tracks);
        FDb->ReadBooksList(WriteXml(plist));
        QCOMPARE(Summary(*FDb), tracks);
        for (int i = 0; i < FDb->Tracks.Count(); ++i) {
            // Every book is expected to be of kind mkBook with no duration and no time text.
            QCOMPARE(FDb->Tracks[i].Kind, mkBook);
            QCOMPARE(FDb->Tracks[i].DurationMs, 0);
            QVERIFY(FDb->Tracks[i].TimeText.isEmpty());
        }
        QCOMPARE(FDb->Tracks.CheckedCount, FDb->Tracks.Count());
    }

    void listsOfAMountedIpodGiveNothing()
    {
        // A mounted iPod keeps no lists: the device hands over no file.
        FDb->ReadRingtones();
        // Neither reader adds a track or writes to ErrorLog when the device hands over no file.
        FDb->ReadBooks(false);
        QCOMPARE(FDb->Tracks.Count(), 0);
        QVERIFY(FDb->ErrorLog.isEmpty());
    }

    void voiceMemoTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addRow("one dot") << "Memo.m4a" << "Memo";
        // The title ends at the first dot, so Memo 2.3.m4a gives Memo 2, not Memo 2.3.
        QTest::addRow("several dots") << "Memo 2.3.m4a" << "Memo 2";
        QTest::addRow("a leading dot") << ".m4a" << "";
        QTest::addRow("no dot: the whole name") << "Memo" << "Memo";
        // Letters beyond ASCII pass through unchanged.
        QTest::addRow("letters beyond ASCII") << QStringLiteral(u"Café 日本.m4a") << QStringLiteral(u"Café 日本");
    }

    void voiceMemoTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(TIpodMusicDb::VoiceMemoTitle(name), title);
    }

    void voiceMemosOfAMountedIpod()
    {
        // notes.txt must be skipped, while Lecture.M4A counts although its extension is in
        // capitals.
        WriteFile(FIpod + QStringLiteral("/Recordings/Memo 2.3.m4a"), PatternBytes(700));
        WriteFile(FIpod + QStringLiteral("/Recordings/Lecture.M4A"), PatternBytes(50));
        WriteFile(FIpod + QStringLiteral("/Recordings/notes.txt"), PatternBytes(5));
        // ReadVoiceMemos returns the number of memos added, 2.
        QCOMPARE(FDb->ReadVoiceMemos(), 2);
        // Expected in name order, Lecture before Memo 2, not the order written; Location joins
        // Recordings and the file name with a backslash, the album is Voice memo and the genre is
        // the extension in lower case, m4a even for Lecture.M4A.
        QCOMPARE(Summary(*FDb), QStringLiteral("Lecture//Voice memo/m4a@Recordings\\Lecture.M4A=50"
                                               " | Memo 2//Voice memo/m4a@Recordings\\Memo 2.3.m4a=700"));
        QCOMPARE(FDb->Tracks[0].Kind, mkVoiceMemo);
        QCOMPARE(FDb->Tracks.CheckedCount, 2);
        // 700 + 50 = 750.
        QCOMPARE(FDb->Tracks.CheckedSize, 750);
        // 700 bytes / 1024 = 0.684, shown as 0.68 KB.
        QCOMPARE(FDb->Tracks[1].SizeText, QStringLiteral("0.68 KB"));
    }

private:
    QString WriteXml(const QByteArray &plist)
    {
        // A binary list reaches the readers as the device layer converts it.
        const QByteArray xml = plist.startsWith("bplist00") && plist.size() > 40 ? PlistToXml(plist) : plist;
        // The same file name in the fixture's temporary folder each time; every row overwrites it.
        const QString path = FFixture->Temp.filePath(QStringLiteral("list.xml"));
        WriteFile(path, xml);
        return path;
    }

    std::unique_ptr<TTestIpod> FFixture;
    QString FIpod;
    std::unique_ptr<TIpodMusicDb> FDb;
};

QTEST_GUILESS_MAIN(TestExtraSources)
#include "tst_extrasources.moc"
