// velmora-cli on the devices whose music library is SQLite: the sample iPod
// with only an "iTunes Library.itlp" set, and the sample iPhone (with its
// MediaLibrary.sqlitedb, ringtone, book and voice memos) served by the
// simulated iPhone, read as the first connected device. Tracks, playlists and a whole export.
#include "iphonesim.h"
#include "picturecompare.h"
#include "sampledevice.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmora::test;

namespace {

struct TRun {
    int Code = -1;
    QString Out;
    QString Err;
};

TRun Run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(180000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// How many lines end in each kind (the last field of a track line).
QString KindCounts(const QString &lines)
{
    QMap<QString, int> counts;
    for (const QString &line : lines.split(u'\n', Qt::SkipEmptyParts))
        ++counts[line.section(u'\t', -1)];
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    return parts.join(QStringLiteral(", "));
}

int FilesBelow(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

class TstCliLibraries : public QObject {
    Q_OBJECT

    QTemporaryDir FWork;
    std::unique_ptr<TIphoneSim> FSim;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FWork.isValid());
        QCOMPARE(Run(QStringLiteral(VELMORA_SAMPLE_DEVICE),
                     {QStringLiteral("--itlp"), FWork.filePath(QStringLiteral("ipod")), QStringLiteral("--tracks"),
                      QStringLiteral("40")})
                     .Code,
                 0);
        QCOMPARE(Run(QStringLiteral(VELMORA_SAMPLE_DEVICE), {QStringLiteral("--iphone"), FWork.filePath(QStringLiteral("iphone"))})
                     .Code,
                 0);
        FSim = std::make_unique<TIphoneSim>(FWork.filePath(QStringLiteral("iphone")));
        const QString failure = FSim->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { FSim.reset(); }

    void sampleWritesNoITunesDb()
    {
        const QString itunes = FWork.filePath(QStringLiteral("ipod/iPod_Control/iTunes"));
        QVERIFY(!QFileInfo::exists(itunes + QStringLiteral("/iTunesDB")));
        QVERIFY(QFileInfo::exists(itunes + QStringLiteral("/iTunes Library.itlp/Library.itdb")));
        QVERIFY(QFileInfo::exists(FWork.filePath(QStringLiteral("iphone/iTunes_Control/iTunes/MediaLibrary.sqlitedb-wal"))));
    }

    void libraries_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QString>("firstTrack"); // its first five fields
        QTest::addColumn<QStringList>("playlists"); // name and type of each
        QTest::addColumn<int>("exported");
        QTest::addRow("an iPod with only the .itlp set")
            << QStringList{QStringLiteral("--device-root"), FWork.filePath(QStringLiteral("ipod"))}
            << "1 movie, 39 music, 2 voice memo"
            << "AC/DC: Live?\tAC/DC\tBack in Black\tRock\tiPod_Control/Music/F00/S0000.mp3"
            << QStringList{"Velmora Sample iPod\tplain", "Favourites ★\tplain", "Road Trip: Part 1/2\tplain",
                           "Top Rated\tsmart", "Nothing here yet\tplain"}
            << 42;
        QTest::addRow("an iPhone with MediaLibrary.sqlitedb")
            << QStringList() << "1 book, 1 movie, 40 music, 1 tone, 3 voice memo"
            << QString() // titles are random words
            << QStringList{"Velmora Sample iPhone\tplain", "Running 🏃\tplain", "Loved ♥\tsmart",
                           "Voice Memos\tvoice memos"}
            << 46;
    }

    void libraries()
    {
        QFETCH(QStringList, device);
        QFETCH(QString, kinds);
        QFETCH(QString, firstTrack);
        QFETCH(QStringList, playlists);
        QFETCH(int, exported);

        const TRun tracks = Run(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("tracks")} + device);
        QVERIFY2(tracks.Code == 0, qPrintable(tracks.Err));
        QCOMPARE(KindCounts(tracks.Out), kinds);
        if (!firstTrack.isEmpty())
            QCOMPARE(tracks.Out.section(u'\n', 0, 0).section(u'\t', 0, 4), firstTrack);
        for (const QString &line : tracks.Out.split(u'\n', Qt::SkipEmptyParts))
            QVERIFY2(line.section(u'\t', 5, 5).toLongLong() > 0, qPrintable(line)); // every size is real

        const TRun lists = Run(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("playlists")} + device);
        QVERIFY2(lists.Code == 0, qPrintable(lists.Err));
        QStringList seen;
        for (const QString &line : lists.Out.split(u'\n', Qt::SkipEmptyParts))
            seen << line.section(u'\t', 0, 1);
        QCOMPARE(seen, playlists);

        const QString target = FWork.filePath(QStringLiteral("out-") + QString::number(device.size()));
        const TRun copy = Run(QStringLiteral(VELMORA_CLI),
                              QStringList{QStringLiteral("export"), QStringLiteral("--to"), target} + device);
        QVERIFY2(copy.Code == 0, qPrintable(copy.Out + copy.Err));
        QVERIFY2(copy.Out.split(u'\n').contains(QStringLiteral("Copy tracks: %1/%1").arg(exported)), qPrintable(copy.Out));
        QCOMPARE(copy.Out.trimmed().section(u'\n', -1),
                 QStringLiteral("Copied: %1, already there: 0, failed: 0").arg(exported));
        QCOMPARE(FilesBelow(target), exported);
    }

    // The previews of the sample devices' Photo Database, read as each kind
    // of device reads them (an iPod's as 5-6-5, an iPhone's as 5-5-5),
    // against the pictures the sample drew. Read in the other layout, every
    // pixel's green and red would be off (stripes and wrong colours).
    void samplePreviewsDecodeAsTheirPictures_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addRow("the sample iPod") << QStringList{QStringLiteral("--device-root"), FWork.filePath(QStringLiteral("ipod"))};
        QTest::addRow("the sample iPhone through the simulated one") << QStringList();
    }

    void samplePreviewsDecodeAsTheirPictures()
    {
        QFETCH(QStringList, device);
        const QString out = FWork.filePath(QStringLiteral("thumbs-") + QString::number(device.size()));
        const TRun thumbs = Run(QStringLiteral(VELMORA_CLI),
                                QStringList{QStringLiteral("thumbs"), QStringLiteral("--out"), out} + device);
        QVERIFY2(thumbs.Code == 0, qPrintable(thumbs.Out + thumbs.Err));
        for (int i = 0; i < 6; ++i) {
            const QImage preview(out + QStringLiteral("/%1-preview.png").arg(100 + i));
            QCOMPARE(preview.size(), QSize(100, 100));
            const double psnr = velmora::fixtures::Psnr(preview, velmora::sample::SamplePhotoPreview(i));
            // 5 bits a channel lose about 1 dB in 40; a wrong layout scores below 15.
            QVERIFY2(psnr > 30, qPrintable(QStringLiteral("picture %1: %2 dB").arg(i).arg(psnr)));
        }
    }
};

QTEST_GUILESS_MAIN(TstCliLibraries)
#include "tst_cli_libraries.moc"
