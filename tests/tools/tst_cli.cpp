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

namespace {

struct TRun {
    int Code = -1;
    QByteArray Out;
    QByteArray Err;
};

TRun Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

class TstCli : public QObject {
    Q_OBJECT

    QTemporaryDir FWork;
    QString FRoot;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FWork.isValid());
        FRoot = FWork.filePath(QStringLiteral("ipod"));
        const TRun writer = Run(QStringLiteral(VELMORA_SAMPLE_DEVICE), {FRoot, QStringLiteral("--tracks"), QStringLiteral("40")});
        QCOMPARE(writer.Code, 0);
    }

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
        const TRun text = Run(QStringLiteral(VELMORA_CLI), {command, QStringLiteral("--device-root"), FRoot});
        const TRun json = Run(QStringLiteral(VELMORA_CLI),
                              {command, QStringLiteral("--device-root"), FRoot, QStringLiteral("--json")});
        QCOMPARE(text.Code, 0);
        QCOMPARE(json.Code, 0);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(json.Out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QJsonArray items;
        qsizetype textItems = text.Out.count('\n');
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
        const QList<QByteArray> firstLine = text.Out.left(text.Out.indexOf('\n')).split('\t');
        QCOMPARE(items.first()[keys.at(command == QLatin1String("tracks") ? 1 : 0)].toVariant().toString().toUtf8(),
                 firstLine.first());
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
        const QJsonObject object = QJsonDocument::fromJson(json.Out, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QList<QByteArray> lines = text.Out.trimmed().split('\n');
        QCOMPARE(object.size(), lines.size());
        for (const QByteArray &line : lines) {
            const QList<QByteArray> parts = line.split('\t');
            QCOMPARE(parts.size(), 2);
            const QString key = parts.first() == "camera roll" ? QStringLiteral("cameraRoll") : QString::fromUtf8(parts.first());
            QVERIFY2(object.contains(key), qPrintable(key));
            QCOMPARE(object[key].toVariant().toString().toUtf8(), parts.last());
        }
        QCOMPARE(object[QStringLiteral("kind")].toString(), QStringLiteral("iPod"));
        QCOMPARE(object[QStringLiteral("tracks")].toInt(), 40);
    }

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
        QCOMPARE(run.Out.endsWith(QStringLiteral("Playlist files: %1\n").arg(files.size()).toUtf8()), !files.isEmpty());
        for (const QString &file : files) {
            QFile playlist(QDir(folder).filePath(file));
            QVERIFY(playlist.open(QIODevice::ReadOnly));
            QStringList entries;
            if (file.endsWith(QStringLiteral(".m3u8"))) {
                for (const QString &line : QString::fromUtf8(playlist.readAll()).split(u'\n', Qt::SkipEmptyParts))
                    if (!line.startsWith(u'#'))
                        entries << line;
            } else {
                QXmlStreamReader xml(&playlist);
                while (!xml.atEnd())
                    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("location"))
                        entries << QUrl::fromPercentEncoding(xml.readElementText().toUtf8());
                QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            }
            QVERIFY(!entries.isEmpty());
            for (const QString &entry : entries)
                QVERIFY2(QFileInfo(QDir(folder).filePath(entry)).isFile(), qPrintable(entry));
        }
    }

    // Playlist members name tracks by their trackId.
    void playlistMembersAreTracks()
    {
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
        QVERIFY(members > 0);
    }
};

QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
