// velmora-cli as a script sees it: the JSON documents of --json.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include "ipodfolder.h"
#include "itunesdbwriter.h"
#include "mp3writer.h"
#include "mpdserver.h"

namespace {

// Result of one child run: the exit code, or -1 when the process did not exit normally (a crash),
// and the raw bytes of standard output and standard error.
struct TRun {
    int Code = -1;
    QByteArray Out;
    QByteArray Err;
};

// Starts the program directly with no shell, waits up to 120 seconds, then reads both output
// channels in full; callers pass the binary paths given by the VELMORA_CLI and
// VELMORA_SAMPLE_DEVICE macros.
TRun Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // The result of the wait is not checked, so a run that hangs past 120000 ms is only detected
    // through the returned code and output.
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

// Runs velmora-cli as a separate process against a sample iPod, comparing its text output with its
// --json output and checking the files that export writes.
class TstCli : public QObject {
    Q_OBJECT

    QTemporaryDir FWork;
    // Root of the sample iPod that initTestCase writes once; all tests except exportRestore read
    // it.
    QString FRoot;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FWork.isValid());
        FRoot = FWork.filePath(QStringLiteral("ipod"));
        // The sample iPod gets 40 tracks, and infoJson and exportPlaylists compare against that
        // count (tracks 40, "Copied: 40").
        const TRun writer = Run(QStringLiteral(VELMORA_SAMPLE_DEVICE), {FRoot, QStringLiteral("--tracks"), QStringLiteral("40")});
        QCOMPARE(writer.Code, 0);
    }

    // Each row names a command and the keys that every JSON entry of that command must carry.
    void json_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("keys");
        QTest::addRow("tracks: an object per track")
            << QStringLiteral("tracks")
            << QStringList{QStringLiteral("trackId"), QStringLiteral("title"), QStringLiteral("artist"),
                           QStringLiteral("album"), QStringLiteral("genre"), QStringLiteral("location"),
                           QStringLiteral("size"), QStringLiteral("durationMs"), QStringLiteral("rating"),
                           QStringLiteral("playCount"), QStringLiteral("kind")};
        QTest::addRow("playlists: an object per playlist")
            << QStringLiteral("playlists")
            << QStringList{QStringLiteral("name"), QStringLiteral("smart"), QStringLiteral("trackIds")};
        QTest::addRow("photos: an object per picture")
            << QStringLiteral("photos")
            << QStringList{QStringLiteral("imageId"), QStringLiteral("album"), QStringLiteral("fileNumber"),
                           QStringLiteral("offset"), QStringLiteral("size"), QStringLiteral("previewOffset"),
                           QStringLiteral("path")};
    }

    // One document on standard output, an entry for each line of the text
    // form, each entry with every field of that line.
    void json()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, keys);
        // The same command runs twice, once as text and once as --json, so that the item counts
        // and the first values can be matched.
        const TRun text = Run(QStringLiteral(VELMORA_CLI), {command, QStringLiteral("--device-root"), FRoot});
        const TRun json = Run(QStringLiteral(VELMORA_CLI),
                              {command, QStringLiteral("--device-root"), FRoot, QStringLiteral("--json")});
        QCOMPARE(text.Code, 0);
        QCOMPARE(json.Code, 0);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.Out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QJsonArray items;
        // The text form prints one line per item, so counting newline bytes gives the item count.
        qsizetype textItems = text.Out.count('\n');
        // For photos the list sits inside an object beside two format descriptions, and the text
        // form prints two extra lines for them, which are subtracted.
        if (command == QLatin1String("photos")) {
            QVERIFY(document.isObject());
            items = document[QStringLiteral("photos")].toArray();
            QCOMPARE(document[QStringLiteral("exportFormat")][QStringLiteral("formatId")].toInt(), 1019);
            QCOMPARE(document[QStringLiteral("previewFormat")][QStringLiteral("width")].toInt() > 0, true);
            textItems -= 2; // the two format lines
        } else {
            QVERIFY(document.isArray());
            items = document.array();
        }
        QCOMPARE(items.size(), textItems);
        QVERIFY(!items.isEmpty());
        // The first tab-separated field of the first text line must equal the first item's title
        // for tracks (key index 1) or its first key otherwise; toVariant().toString() turns a
        // number such as imageId into the same decimal text.
        const QList<QByteArray> firstLine = text.Out.left(text.Out.indexOf('\n')).split('\t');
        QCOMPARE(items.first()[keys.at(command == QLatin1String("tracks") ? 1 : 0)].toVariant().toString().toUtf8(),
                 firstLine.first());
        // Every entry must carry every key, and a failure message names the missing key.
        for (const QJsonValue &item : items)
            for (const QString &key : keys)
                QVERIFY2(item.toObject().contains(key), qPrintable(key));
    }

    // info --json: one object holding every key<TAB>value line of the text
    // form with the same value (counts as numbers).
    void infoJson()
    {
        const TRun text = Run(QStringLiteral(VELMORA_CLI), {QStringLiteral("info"), QStringLiteral("--device-root"), FRoot});
        const TRun json = Run(QStringLiteral(VELMORA_CLI),
                              {QStringLiteral("info"), QStringLiteral("--device-root"), FRoot, QStringLiteral("--json")});
        QCOMPARE(text.Code, 0);
        QCOMPARE(json.Code, 0);
        QJsonParseError error;
        // A document that is not an object yields an empty object here, so the parse error is
        // checked separately on the next line.
        const QJsonObject object = QJsonDocument::fromJson(json.Out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // trimmed() drops the final newline, so split yields no empty last line that would throw
        // off the size comparison.
        const QList<QByteArray> lines = text.Out.trimmed().split('\n');
        // Equal sizes mean the JSON has no keys beyond the text lines.
        QCOMPARE(object.size(), lines.size());
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split('\t');
            QCOMPARE(parts.size(), 2);
            // Only the key "camera roll" differs between the forms: in JSON it becomes
            // "cameraRoll".
            const QString key = parts.first() == "camera roll" ? QStringLiteral("cameraRoll") : QString::fromUtf8(parts.first());
            QVERIFY2(object.contains(key), qPrintable(key));
            // Comparing through QVariant text lets numbers match their printed form, e.g. the JSON
            // number 40 against the text "40".
            QCOMPARE(object[key].toVariant().toString().toUtf8(), parts.last());
        }
        QCOMPARE(object[QStringLiteral("kind")].toString(), QStringLiteral("iPod"));
        QCOMPARE(object[QStringLiteral("tracks")].toInt(), 40);
    }

    // Expected file names are listed in the order QDir::Name gives them, because entryList is
    // compared as a whole list; "none" expects no playlist files at all.
    void exportPlaylists_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QStringList>("files");
        QTest::addRow("m3u8") << "m3u8" << QStringList{"Favourites ★.m3u8", "Road Trip_ Part 1_2.m3u8"};
        QTest::addRow("xspf") << "xspf" << QStringList{"Favourites ★.xspf", "Road Trip_ Part 1_2.xspf"};
        QTest::addRow("both") << "m3u8,xspf"
                              << QStringList{"Favourites ★.m3u8", "Favourites ★.xspf", "Road Trip_ Part 1_2.m3u8",
                                             "Road Trip_ Part 1_2.xspf"};
        QTest::addRow("none") << "none" << QStringList{};
    }

    // export --playlists: the plain playlists of the sample iPod (not the
    // smart or the empty one), every entry a file beside the playlist.
    void exportPlaylists()
    {
        QFETCH(QString, formats);
        QFETCH(QStringList, files);
        QTemporaryDir out;
        const TRun run = Run(QStringLiteral(VELMORA_CLI), {QStringLiteral("export"), QStringLiteral("--device-root"), FRoot,
                                                           QStringLiteral("--to"), out.path(), QStringLiteral("--playlists"),
                                                           formats});
        QCOMPARE(run.Code, 0);
        const QString folder = out.filePath(QStringLiteral("Playlists"));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), files);
        // The "Playlist files: N" line appears only when at least one playlist file was written.
        QCOMPARE(run.Out.contains(QStringLiteral("\nPlaylist files: %1\n").arg(files.size()).toUtf8()), !files.isEmpty());
        // The tracks are copied in full whichever playlist formats are chosen.
        QVERIFY(run.Out.endsWith("Copied: 40, already there: 0, failed: 0\n"));
        for (const QString &file : files) {
            QFile playlist(QDir(folder).filePath(file));
            QVERIFY(playlist.open(QIODevice::ReadOnly));
            QStringList entries;
            // In m3u8, every non-empty line that does not start with '#' is an entry.
            if (file.endsWith(QStringLiteral(".m3u8"))) {
                for (const QString &line : QString::fromUtf8(playlist.readAll()).split(u'\n', Qt::SkipEmptyParts))
                    if (!line.startsWith(u'#'))
                        entries << line;
            } else {
                // In xspf, the entries are the percent-decoded texts of the location elements.
                QXmlStreamReader xml(&playlist);
                while (!xml.atEnd())
                    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("location"))
                        entries << QUrl::fromPercentEncoding(xml.readElementText().toUtf8());
                QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            }
            QVERIFY(!entries.isEmpty());
            // Each entry is resolved relative to the Playlists folder, so a path that is absolute
            // or wrongly relative fails here.
            for (const QString &entry : entries)
                QVERIFY2(QFileInfo(QDir(folder).filePath(entry)).isFile(), qPrintable(entry));
        }
    }

    // export --restore with the default naming scheme (artist and album
    // folders, all new to MPD's database) into a real MPD: every track is
    // in MPD with its rating and play count, the playlist holds its
    // members, exit 0. With MPD gone the command says so and exits 6.
    void exportRestore()
    {
        using namespace velmora::fixtures;
        velmora::test::TMpdServer mpd;
        // Start returns an empty string on success and otherwise the reason, which skips the test
        // instead of failing it.
        if (const QString why = mpd.Start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir work;
        const QString root = work.filePath(QStringLiteral("IPOD"));
        velmora::test::MakeIpodFolder(root);
        struct TSong {
            const char *Title, *Artist, *Album;
            quint8 Rating;
            quint32 PlayCount;
        };
        // Ratings are on a 0–100 scale; MPD's rating sticker is expected as the rating divided by
        // 10, so 80, 100 and 40 become 8, 10 and 4.
        const TSong songs[] = {{"Hells Bells", "AC/DC", "Back in Black", 80, 12},
                               {"Shoot to Thrill", "AC/DC", "Back in Black", 100, 3},
                               {"Intro", "Nobody", "Demos", 40, 1}};
        TITunesDbWriter writer;
        TDbPlaylist master, mix;
        master.Name = QStringLiteral("iPod");
        mix.Name = QStringLiteral("Mix");
        // Writes the files T0.mp3 to T2.mp3 with track ids 100 to 102 and colon-separated
        // locations as the iTunesDB stores them.
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes = SilentMp3(10 + i, QString::fromUtf8(songs[i].Title),
                                               QString::fromUtf8(songs[i].Artist), QString::fromUtf8(songs[i].Album));
            velmora::test::WriteFile(root + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i), bytes);
            TDbTrack track;
            track.Id = quint32(100 + i);
            track.Title = QString::fromUtf8(songs[i].Title);
            track.Artist = QString::fromUtf8(songs[i].Artist);
            track.Album = QString::fromUtf8(songs[i].Album);
            track.Rating = songs[i].Rating;
            track.PlayCount = songs[i].PlayCount;
            track.Size = quint32(bytes.size());
            track.Location = QStringLiteral(":iPod_Control:Music:F00:T%1.mp3").arg(i);
            writer.Tracks << track;
            master.TrackIds << track.Id;
            // Prepending gives Mix the order 102, 101, 100, the reverse of the master playlist, so
            // the test sees whether playlist order is kept.
            mix.TrackIds.prepend(track.Id);
        }
        writer.Playlists << master << mix;
        velmora::test::WriteFile(root + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());

        // The target lies under MPD's music folder, so MPD names each file relative to it,
        // starting with "Velmora/".
        const QStringList arguments{QStringLiteral("export"), QStringLiteral("--device-root"), root,
                                    QStringLiteral("--to"), mpd.MusicFolder() + QStringLiteral("/Velmora"),
                                    QStringLiteral("--restore")};
        const TRun run = Run(QStringLiteral(VELMORA_CLI), arguments);
        QVERIFY2(run.Code == 0, run.Err.constData());
        QVERIFY2(run.Out.endsWith("Copied: 3, already there: 0, failed: 0, added to MPD: 3\n"), run.Out.constData());
        QStringList uris;
        for (const TSong &song : songs) {
            // The slash in "AC/DC" becomes '_' in the folder name; the AC/DC template does not fit
            // "Intro", so the next lines choose a fixed URI for it.
            const QString uri = QStringLiteral("Velmora/AC_DC/Back in Black/%1.mp3").arg(QString::fromUtf8(song.Title));
            const QString expected = QString::fromUtf8(song.Artist) == QStringLiteral("AC/DC")
                ? uri
                : QStringLiteral("Velmora/Nobody/Demos/Intro.mp3");
            // Prepending reverses the song order, matching Mix: Intro, Shoot to Thrill, Hells
            // Bells.
            uris.prepend(expected);
            // On failure, the message shows MPD's whole database listing.
            QVERIFY2(mpd.Command("lsinfo \"" + expected.toUtf8() + '"').contains(QStringLiteral("file: ") + expected),
                     qPrintable(mpd.Command("listall")));
            QCOMPARE(mpd.Command("sticker get song \"" + expected.toUtf8() + "\" rating"),
                     QStringLiteral("sticker: rating=%1\n").arg(song.Rating / 10));
            QCOMPARE(mpd.Command("sticker get song \"" + expected.toUtf8() + "\" playCount"),
                     QStringLiteral("sticker: playCount=%1\n").arg(song.PlayCount));
        }
        // listplaylist answers with one "file: " line per member, in playlist order.
        QCOMPARE(mpd.Command("listplaylist Mix"), QStringLiteral("file: ") + uris.join(QStringLiteral("\nfile: ")) + u'\n');

        // The second run finds all three files present ("already there: 3") but cannot reach MPD,
        // so it adds nothing and exits with 6.
        mpd.Stop(); // MPD_HOST leads nowhere again
        const TRun again = Run(QStringLiteral(VELMORA_CLI), arguments);
        QCOMPARE(again.Code, 6);
        QVERIFY2(again.Out.endsWith("Copied: 0, already there: 3, failed: 0, added to MPD: 0\n"), again.Out.constData());
        const QString err = QString::fromLocal8Bit(again.Err);
        QVERIFY2(err.contains(QStringLiteral("velmora-cli: the restore failed: MPD could not be reached (")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Check that mpd is running and that MPD_HOST names it")), qPrintable(err));
    }

    // A playlist file that cannot be written: exit 4, said on standard error.
    void exportPlaylistFileNotWritten()
    {
        QTemporaryDir out;
        // A file where the Playlists folder should be.
        velmora::test::WriteFile(out.filePath(QStringLiteral("Playlists")), "not a folder");
        const TRun run = Run(QStringLiteral(VELMORA_CLI), {QStringLiteral("export"), QStringLiteral("--device-root"), FRoot,
                                                           QStringLiteral("--to"), out.path(), QStringLiteral("--playlists"),
                                                           QStringLiteral("m3u8")});
        // Exit code 4 is the code for playlist files that could not be written.
        QCOMPARE(run.Code, 4);
        QVERIFY2(run.Err.contains("velmora-cli: 1 playlist files could not be written"), run.Err.constData());
    }

    // Playlist members name tracks by their trackId.
    void playlistMembersAreTracks()
    {
        // Collects every trackId from tracks --json, then requires each member id in playlists
        // --json to be among them.
        const TRun tracks = Run(QStringLiteral(VELMORA_CLI),
                                {QStringLiteral("tracks"), QStringLiteral("--device-root"), FRoot, QStringLiteral("--json")});
        const TRun playlists = Run(QStringLiteral(VELMORA_CLI), {QStringLiteral("playlists"), QStringLiteral("--device-root"),
                                                                 FRoot, QStringLiteral("--json")});
        QSet<qint64> ids;
        for (const QJsonValue &track : QJsonDocument::fromJson(tracks.Out).array())
            ids.insert(track[QStringLiteral("trackId")].toInteger());
        int members = 0;
        for (const QJsonValue &playlist : QJsonDocument::fromJson(playlists.Out).array())
            for (const QJsonValue &id : playlist[QStringLiteral("trackIds")].toArray()) {
                QVERIFY(ids.contains(id.toInteger()));
                ++members;
            }
        // At least one member must exist, or the check above would pass without testing anything.
        QVERIFY(members > 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
