// The preview loader: both modes, its reports, stopping it, the placeholder.
#include "photodb.h"
#include "photodbwriter.h"
#include "testipod.h"
#include "previewreader.h"
#include "thumbloader.h"

#include <QPainter>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// A picture of its own colour, so each preview shows whose it is.
QColor ColourOf(int index)
{
    // Hues step 47 degrees modulo 360 and values range from 100 to 249, so neighbouring pictures
    // differ. For example, index 1 gives hue 47 and value 113, and index 8 gives hue 16 and value
    // 204.
    return QColor::fromHsv((index * 47) % 360, 200, 100 + (index * 13) % 150);
}

// count pictures as an iPod video keeps them: 320 x 240 export blocks
// (1024) and 100 x 100 previews (1028).
void WriteLibrary(const QString &root, int count)
{
    TPhotoDbWriter writer;
    QByteArray large, small;
    TDbAlbum library{QStringLiteral("Photo Library"), {}};
    for (int i = 0; i < count; ++i) {
        TDbImage image;
        image.Id = quint32(1000 + i);
        // Each picture's blocks sit at i times the block size: 320 × 240 × 2 = 153600 and 100 ×
        // 100 × 2 = 20000. The blocks are appended in that same order below, so the offsets line
        // up.
        image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), quint32(i * 153600), 153600, 320, 240},
                      {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(i * 20000), 20000, 100, 100}};
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(ColourOf(i));
        large += Rgb565Block(picture);
        small += Rgb565Block(picture.scaled(100, 100));
        writer.Images << image;
        library.ImageIds << image.Id;
    }
    writer.Albums = {library};
    WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
    WriteFile(root + QStringLiteral("/Photos/Thumbs/F1024_1.ithmb"), large);
    WriteFile(root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb"), small);
}

QByteArray Png(const QColor &colour, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each progress call and each done call appends one entry to ReportsOnUiThread, alongside its own
// list.
struct TRun {
    QList<int> Indices;
    QList<int> Totals;
    QList<bool> Done;
    QList<bool> ReportsOnUiThread;
};
} // namespace

class TestThumbLoader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every test gets a fresh iPod and database. The loader finds the database through
    // CurrentPhotoDb, as emptyRunsEndAtOnce shows by clearing it.
    void init()
    {
        FIpod = std::make_unique<TTestIpod>();
        QVERIFY(FIpod->Connected);
        FDb = std::make_unique<TIpodPhotoDb>(FIpod->Device.get(), true);
        CurrentPhotoDb = FDb.get();
    }

    // The global is cleared before the database is destroyed so that it never dangles. The
    // database goes before the iPod, since it was built on the iPod's device.
    void cleanup()
    {
        CurrentPhotoDb = nullptr;
        FDb.reset();
        FIpod.reset();
    }

    void libraryPreviewsArriveInOrder()
    {
        WriteLibrary(FIpod->Root, 9);
        QVERIFY(FDb->LoadPhotoLibrary());
        TRun run;
        auto loader = Start(false, run);
        // QTRY_COMPARE spins the event loop, which is what delivers the reports on this thread.
        QTRY_COMPARE(run.Done.size(), 1);
        QCOMPARE(run.Done.first(), true);
        QCOMPARE(run.Indices, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        // There is one total per report, each equal to the library's 9 pictures.
        QCOMPARE(run.Totals, QList<int>(9, 9));
        QVERIFY(!run.ReportsOnUiThread.contains(false));
        QVERIFY(loader->Ended());
        for (int i = 0; i < FDb->Photos.Count(); ++i) {
            const QImage thumb = FDb->Photos.GetItem(i).Thumb.Image();
            QCOMPARE(thumb.size(), QSize(100, 100));
            // The pixels the bitmap reader gives for the block, within the
            // rounding of the packed form previews are kept in.
            const QImage read = FDb->ReadPreviewPicture(FDb->Photos.GetItem(i));
            for (const QPoint at : {QPoint(5, 5), QPoint(50, 50), QPoint(94, 94)}) {
                const QColor a = thumb.pixelColor(at), b = read.pixelColor(at);
                QVERIFY2(qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 && qAbs(a.blue() - b.blue()) < 8,
                         qPrintable(a.name() + u' ' + b.name()));
            }
        }
    }

    void emptyRunsEndAtOnce_data()
    {
        QTest::addColumn<bool>("cameraMode");
        QTest::addColumn<bool>("library");
        QTest::addRow("no library at all") << false << false;
        QTest::addRow("a library without pictures") << false << true;
        QTest::addRow("a camera roll without photos") << true << true;
    }

    void emptyRunsEndAtOnce()
    {
        QFETCH(bool, cameraMode);
        QFETCH(bool, library);
        if (!library)
            CurrentPhotoDb = nullptr;
        TRun run;
        auto loader = Start(cameraMode, run);
        QTRY_COMPARE(run.Done.size(), 1);
        QCOMPARE(run.Done.first(), true);
        QVERIFY(run.Indices.isEmpty());
    }

    void missingPreviewFileLoadsNothingAndCompletes()
    {
        WriteLibrary(FIpod->Root, 3);
        QVERIFY(FDb->LoadPhotoLibrary());
        // Without the preview file, every picture is skipped. The run still ends as completed,
        // with no reports at all.
        QVERIFY(QFile::remove(FIpod->Root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb")));
        TRun run;
        auto loader = Start(false, run);
        QTRY_COMPARE(run.Done.size(), 1);
        QCOMPARE(run.Done.first(), true);
        QVERIFY(run.Indices.isEmpty());
        QVERIFY(FDb->Photos.GetItem(0).Thumb.isNull());
    }

    void unreadableBlockLeavesItsPreviewEmpty()
    {
        WriteLibrary(FIpod->Root, 4);
        QVERIFY(FDb->LoadPhotoLibrary());
        // The file ends inside the third picture's block.
        const QString file = FIpod->Root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb");
        // The file is cut to 40100 bytes. Pictures 0 and 1 (bytes 0 to 39999) stay whole, picture
        // 2 keeps 100 bytes and picture 3 has none.
        QFile::resize(file, 2 * 20000 + 100);
        TRun run;
        auto loader = Start(false, run);
        QTRY_COMPARE(run.Done.size(), 1);
        // Each picture is still reported, including those whose block could not be read.
        QCOMPARE(run.Indices.size(), 4);
        QVERIFY(!FDb->Photos.GetItem(1).Thumb.isNull());
        QVERIFY(FDb->Photos.GetItem(3).Thumb.isNull());
    }

    void terminationEndsAfterTheCurrentPicture()
    {
        WriteLibrary(FIpod->Root, 200);
        QVERIFY(FDb->LoadPhotoLibrary());
        TRun run;
        std::unique_ptr<TLoadAllThumbnailThd> loader;
        // The loader is declared before the callbacks so that the progress callback can reach it
        // by reference and call Terminate.
        loader = std::make_unique<TLoadAllThumbnailThd>(
            false,
            [&](int index, int total) {
                run.Indices << index;
                run.Totals << total;
                if (index == 2)
                    loader->Terminate();
            },
            [&](bool completed) { run.Done << completed; });
        QTRY_COMPARE(run.Done.size(), 1);
        // The pictures the loader was ahead with still report, in order;
        // the run stops after the picture in hand.
        QVERIFY2(run.Indices.size() > 3 && run.Indices.size() <= 3 + TLoadAllThumbnailThd::kReportsInFlight + 1,
                 qPrintable(QString::number(run.Indices.size())));
        for (int i = 0; i < run.Indices.size(); ++i)
            QCOMPARE(run.Indices.at(i), i);
        QCOMPARE(run.Totals.last(), 200);
        // A terminated run reports false.
        QCOMPARE(run.Done.first(), false);
    }

    void destructionWaitsAndServesTheLastReports()
    {
        WriteLibrary(FIpod->Root, 60);
        QVERIFY(FDb->LoadPhotoLibrary());
        TRun run;
        {
            // The loader goes out of scope with no event loop having run. Its destructor alone
            // must deliver the pending reports and exactly one done call.
            auto loader = Start(false, run);
            // Destroyed at once, without the event loop ever running.
        }
        QCOMPARE(run.Done.size(), 1);
        // Completion is checked only when some pictures went unreported. A fast loader may have
        // finished all 60.
        if (run.Indices.size() < 60)
            QCOMPARE(run.Done.first(), false);
        for (int i = 0; i < run.Indices.size(); ++i)
            QCOMPARE(run.Indices.at(i), i);
        QVERIFY(!run.ReportsOnUiThread.contains(false));
        // Reports that were queued for the loader go with it.
        QTest::qWait(20);
        QCOMPARE(run.Done.size(), 1);
    }

    void cameraPreviews_data()
    {
        QTest::addColumn<QSize>("libraryCell");
        QTest::addColumn<QSize>("previewSize");
        QTest::addRow("the library's preview cell") << QSize(75, 75) << QSize(75, 75);
        // A cell of 0 × 0 falls back to a 100 × 100 preview.
        QTest::addRow("a cell of 0 x 0 becomes 100 x 100") << QSize(0, 0) << QSize(100, 100);
    }

    void cameraPreviews()
    {
        QFETCH(QSize, libraryCell);
        QFETCH(QSize, previewSize);
        FDb->Photos.ThumbnailWidth = libraryCell.width();
        FDb->Photos.ThumbnailHeight = libraryCell.height();
        const QString dcim = FIpod->Root + QStringLiteral("/DCIM/100APPLE/");
        WriteFile(dcim + QStringLiteral("IMG_0001.PNG"), Png(Qt::red, 40, 40));
        // A 700 MB video (sparse): never read for its preview.
        {
            QFile movie(dcim + QStringLiteral("IMG_0002.MOV"));
            // resize() makes a 700 MiB sparse file without writing it; reading it would blow the
            // BytesRead bound below.
            QVERIFY(movie.open(QIODevice::WriteOnly) && movie.resize(qint64(700) << 20));
        }
        WriteFile(dcim + QStringLiteral("IMG_0003.JPG"), QByteArray("not a picture at all"));
        // As the listing gives them: full local paths on a mounted iPod.
        QCOMPARE(FDb->LoadCameraRoll(), 3);
        TRun run;
        auto loader = Start(true, run);
        QTRY_COMPARE(run.Done.size(), 1);
        QCOMPARE(run.Done.first(), true);
        QCOMPARE(run.Indices, (QList<int>{0, 1, 2}));
        QImage placeholder(previewSize, QImage::Format_RGB32);
        TLoadAllThumbnailThd::DrawPlaceholder(placeholder);
        const QImage picture = FDb->CameraPhotos.GetItem(0).Thumb.Image();
        QCOMPARE(picture.size(), previewSize);
        const QColor middle = picture.pixelColor(previewSize.width() / 2, previewSize.height() / 2);
        QVERIFY2(middle.red() > 240 && middle.green() < 16 && middle.blue() < 16, qPrintable(middle.name()));
        // A movie gets the placeholder of videos, a file that does not
        // decode the plain one; neither costs its item a copy.
        QImage video(previewSize, QImage::Format_RGB32);
        TPreviewReader::DrawVideoPlaceholder(video);
        // The previews are converted to RGB32 before comparing, since they are kept in a packed
        // form.
        QCOMPARE(FDb->CameraPhotos.GetItem(1).Thumb.convertToFormat(QImage::Format_RGB32), video);
        QCOMPARE(FDb->CameraPhotos.GetItem(2).Thumb.convertToFormat(QImage::Format_RGB32), placeholder);
        // OwnBytes of 0 shows that both placeholders hold no pixel data of their own.
        QCOMPARE(FDb->CameraPhotos.GetItem(1).Thumb.OwnBytes(), 0);
        QCOMPARE(FDb->CameraPhotos.GetItem(2).Thumb.OwnBytes(), 0);
        // The picture whole (it embeds nothing) and the head of the other.
        QVERIFY2(loader->BytesRead.load() < 64 * 1024, qPrintable(QString::number(loader->BytesRead.load())));
    }

    void placeholderIsSilverWithAWhiteFrame()
    {
        QImage image(100, 80, QImage::Format_RGB32);
        TLoadAllThumbnailThd::DrawPlaceholder(image);
        const QColor silver(192, 192, 192);
        // Point (2, 2) is silver, so there is no outer border; only the inner frame is white.
        QCOMPARE(image.pixelColor(2, 2), silver);
        QCOMPARE(image.pixelColor(50, 40), silver);  // inside the frame
        // For 100 × 80, the frame runs at W / 4 = 25 and 3 × (W / 4) = 75 across, and at H / 4 =
        // 20 and 3 × (H / 4) = 60 down. Row 66 lies below it.
        QCOMPARE(image.pixelColor(25, 40), QColor(Qt::white)); // left edge at W / 4
        QCOMPARE(image.pixelColor(75, 40), QColor(Qt::white)); // right edge at 3 * (W / 4)
        QCOMPARE(image.pixelColor(50, 20), QColor(Qt::white)); // top edge at H / 4
        QCOMPARE(image.pixelColor(50, 60), QColor(Qt::white)); // bottom edge at 3 * (H / 4)
        QCOMPARE(image.pixelColor(50, 66), silver);
    }

private:
    // The callbacks hold run by reference, so run must outlive the returned loader. Every caller
    // declares run first so that it is destroyed last. The thread captured here is the one the
    // callbacks are checked against.
    std::unique_ptr<TLoadAllThumbnailThd> Start(bool cameraMode, TRun &run)
    {
        QThread *ui = QThread::currentThread();
        return std::make_unique<TLoadAllThumbnailThd>(
            cameraMode,
            [&run, ui](int index, int total) {
                run.Indices << index;
                run.Totals << total;
                run.ReportsOnUiThread << (QThread::currentThread() == ui);
            },
            [&run, ui](bool completed) {
                run.Done << completed;
                run.ReportsOnUiThread << (QThread::currentThread() == ui);
            });
    }

    // Both members are created in init and reset in cleanup.
    std::unique_ptr<TTestIpod> FIpod;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

// QTEST_MAIN provides the event loop on which the loader's reports are delivered.
QTEST_MAIN(TestThumbLoader)
#include "tst_thumbloader.moc"
