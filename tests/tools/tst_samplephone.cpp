// velmora-sample-device --iphone --pictures N: a phone-sized photo library
// named by Photos.sqlite, whose pictures give their previews from their
// heads.
#include "photodb.h"
#include "previewreader.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

using namespace velmora;

class TestSamplePhone : public QObject {
    Q_OBJECT

    QTemporaryDir FWork;

    QString Root() const { return FWork.filePath(QStringLiteral("phone")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FWork.isValid());
        QProcess tool;
        // The HEVC encoder keeps a few buffers to the end of the process.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(VELMORA_SAMPLE_DEVICE), {QStringLiteral("--iphone"), QStringLiteral("--pictures"),
                                                           QStringLiteral("60"), Root()});
        QVERIFY(tool.waitForFinished(120000));
        QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    }

    void filesOfEachKind()
    {
        QMap<QString, int> kinds;
        qint64 video = 0;
        for (QDirIterator it(Root() + QStringLiteral("/DCIM"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QFileInfo file(it.next());
            ++kinds[file.suffix()];
            if (file.suffix() == QStringLiteral("MOV"))
                video = file.size();
        }
        // 60 named by the store, 4 of them kept in the cloud (every 12th).
        QCOMPARE(kinds.value(QStringLiteral("MOV")), 3);
        QCOMPARE(kinds.value(QStringLiteral("HEIC")), 2);
        QCOMPARE(kinds.value(QStringLiteral("JPG")), 60 - 4 - 3 - 2);
        QCOMPARE(video, qint64(700) << 20);
    }

    void theStoreListsThemAll()
    {
        TIpodPhotoDb db(nullptr, false);
        QVERIFY(db.LoadPhotosSqlite(Root() + QStringLiteral("/PhotoData/Photos.sqlite")));
        // Trashed pictures are left out; hidden ones have their own album.
        QCOMPARE(db.Photos.Count(), 60 - 7); // every 8th is in the trash
        QStringList names;
        for (int a = 0; a < db.Albums.Count(); ++a)
            names << db.Albums.GetItem(a).Name;
        QCOMPARE(names, (QStringList{"Pictures", "Favourites", "Holiday", "Hidden"}));
        QVERIFY(db.Albums.GetItem(3).Count > 0);
    }

    void previewsComeFromTheHeads()
    {
        TPreviewReader reader(64, 64);
        int jpegs = 0;
        for (QDirIterator it(Root() + QStringLiteral("/DCIM"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const TPictureKind kind = KindFromExtension(path);
            if (kind == TPictureKind::Video)
                continue;
            TMemoryPieces pieces(file.read(qint64(1) << 20));
            reader.BytesRead = 0;
            QImage preview;
            QCOMPARE(reader.Read(pieces, kind, preview), TPreviewReader::TOutcome::Picture);
            if (kind == TPictureKind::Jpeg) {
                ++jpegs;
                QVERIFY(file.size() > 2 << 20); // as long as a phone's photo
                QCOMPARE(reader.BytesRead, TPreviewReader::kFirstBlockBytes);
            }
        }
        QVERIFY(jpegs > 30);
    }
};

QTEST_GUILESS_MAIN(TestSamplePhone)
#include "tst_samplephone.moc"
