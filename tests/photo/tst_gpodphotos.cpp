// What Velmora decodes from Photo Databases and thumbnail files that
// libgpod wrote for iPod models whose formats differ.
#include "fakevolumes.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "photodb.h"
#include "picturecompare.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gpod/itdb.h>

using namespace velmora;

namespace {
// A picture with large soft shapes, so scaled copies stay comparable.
QImage SourcePicture(int seed)
{
    // Each channel stays between 60 and 255, so no source pixel is dark enough for ContentRect to
    // take it as a bar. The seed shifts the red gradient by 60 steps, modulo 196, so the three
    // pictures differ: at x = 0, seed 0 gives red 60 and seed 1 gives 60 + 60 = 120.
    QImage image(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            image.setPixel(x, y, qRgb(60 + (x * 195 / 799 + seed * 60) % 196, 60 + y * 195 / 599, 60 + (x + y) * 195 / 1398));
    // The yellow disc moves 100 pixels right per seed (centre x 250, 350, 450). Its 140 radius
    // keeps it inside the 800 x 600 frame for seeds 0 to 2.
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 240, 30));
    p.drawEllipse(QPoint(250 + seed * 100, 300), 140, 140);
    return image;
}

// The part of a thumbnail the picture fills: the device pads a picture of
// another shape with black bars (the source itself is never that dark).
QRect ContentRect(const QImage &image)
{
    // A null QRect united with a 1 x 1 rect becomes that rect, so the result is the bounding box
    // of every pixel brighter than gray 30. A dark pixel inside that box still counts as content.
    // An all-dark image gives a null rect.
    QRect content;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) > 30)
                content |= QRect(x, y, 1, 1);
    return content;
}

// Peak signal-to-noise ratio of a decoded picture's content (inside its
// black bars) against the source scaled to the same size, in dB.
double ContentPsnr(const QImage &decoded, const QImage &source)
{
    // Converting first makes pixel() read the same way whatever format the decoder returned.
    const QImage whole = decoded.convertToFormat(QImage::Format_RGB32);
    // One pixel in from the bars, where the scalers blend picture and black.
    const QRect content = ContentRect(whole).adjusted(1, 1, -1, -1);
    // The source is stretched to exactly the cropped size, so Psnr compares two images of equal
    // dimensions. The one-pixel trim on each side leaves a small misalignment, which the callers'
    // dB thresholds absorb.
    const QImage a = whole.copy(content);
    return fixtures::Psnr(a, source.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Copies the first three bytes of each pixel as red, green and blue. With four channels the alpha
// byte is skipped. Rows are addressed by rowstride because it can exceed width times channels.
QImage FromPixbuf(GdkPixbuf *pixbuf)
{
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar *p = pixels + y * stride + x * channels;
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return image;
}
} // namespace

class TestGpodPhotos : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a model number handed to the libgpod writer with the format id expected as
    // the export format.
    void decodesWhatLibgpodWrote_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("exportFormat");
        QTest::addRow("iPod video: interlaced UYVY") << "MA147" << 1019;
        QTest::addRow("iPod classic: planar 4:2:0") << "MB029" << 1067;
        QTest::addRow("iPod nano 2nd generation: byte-swapped") << "MA477" << 1023;
    }

    // libgpod writes three pictures into a temporary folder, the fake volume source mounts it, and
    // the device scan must find it before the photo database can load.
    void decodesWhatLibgpodWrote()
    {
        QFETCH(QString, model);
        QFETCH(int, exportFormat);
        QTemporaryDir mount;
        const QList<QImage> sources{SourcePicture(0), SourcePicture(1), SourcePicture(2)};
        const QString failure = fixtures::WriteGpodPhotoDb(mount.path(), model, sources);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        test::TFakeVolumeSource volumes;
        volumes.Mount(mount.path(), true, false);
        TIpodDevice device(nullptr, nullptr, &volumes);
        QVERIFY(device.ScanDrives());
        TIpodPhotoDb db(&device, true);
        QVERIFY2(db.LoadPhotoLibrary(), qPrintable(db.ErrorLog));
        // Pictures are matched to sources by index below, so this also relies on the database
        // keeping the order they were written in.
        QCOMPARE(db.Photos.Count(), sources.size());
        QCOMPARE(db.ExportFormat.FormatId, exportFormat);
        // The export and preview formats have to differ; tst_photodb shows that a single shared
        // format loads no pictures.
        QVERIFY(db.PreviewFormat.FormatId != exportFormat);
        QCOMPARE(db.Albums.Count(), 2);
        QCOMPARE(db.Albums.GetItem(1).Name, QStringLiteral("Holidays"));
        QCOMPARE(db.Albums.GetItem(1).Count, 3);

        for (int i = 0; i < db.Photos.Count(); ++i) {
            const QImage exported = db.ReadExportPicture(db.Photos.GetItem(i));
            QVERIFY2(!exported.isNull(), qPrintable(db.ErrorLog + device.ErrorLog));
            // Setting VELMORA_KEEP saves each decoded export as a PNG in /tmp for inspection.
            if (qEnvironmentVariableIsSet("VELMORA_KEEP"))
                exported.save(QStringLiteral("/tmp/gpod_%1_%2.png").arg(model).arg(i));
            const double exportPsnr = ContentPsnr(exported, sources[i]);
            // The preview threshold (18 dB) is lower than the export one (20 dB). The preview's
            // size must equal its format's width and height, bars included.
            QVERIFY2(exportPsnr > 20, qPrintable(QStringLiteral("export %1 dB").arg(exportPsnr)));
            const QImage preview = db.ReadPreviewPicture(db.Photos.GetItem(i));
            QVERIFY(!preview.isNull());
            QCOMPARE(preview.size(), QSize(db.PreviewFormat.Width, db.PreviewFormat.Height));
            const double previewPsnr = ContentPsnr(preview, sources[i]);
            QVERIFY2(previewPsnr > 18, qPrintable(QStringLiteral("preview %1 dB").arg(previewPsnr)));
        }
    }

    void exportedJpegResemblesLibgpodsDecoding_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("exportFormat");
        QTest::addRow("iPod video: interlaced UYVY") << "MA147" << 1019;
        QTest::addRow("iPod classic: planar 4:2:0") << "MB029" << 1067;
        QTest::addRow("iPod nano 2nd generation: byte-swapped") << "MA477" << 1023;
    }

    // The exported JPEGs are checked against libgpod's own decoding of the same stored blocks, not
    // against the sources.
    void exportedJpegResemblesLibgpodsDecoding()
    {
        QFETCH(QString, model);
        QFETCH(int, exportFormat);
        QTemporaryDir work;
        // Mounting a subfolder keeps the export target "out" beside the device tree rather than
        // inside it.
        const QString mount = work.filePath(QStringLiteral("ipod"));
        QVERIFY(QDir().mkpath(mount));
        const QList<QImage> sources{SourcePicture(0), SourcePicture(1), SourcePicture(2)};
        const QString failure = fixtures::WriteGpodPhotoDb(mount, model, sources);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        test::TFakeVolumeSource volumes;
        volumes.Mount(mount, true, false);
        TIpodDevice device(nullptr, nullptr, &volumes);
        QVERIFY(device.ScanDrives());
        TIpodPhotoDb db(&device, false);
        QVERIFY(db.LoadPhotoLibrary());
        QCOMPARE(db.ExportFormat.FormatId, exportFormat);
        // Without album folders every export lands directly under the target, which is what the
        // file names built from artwork ids below assume.
        db.UseAlbumFolders = false;
        QString target = work.filePath(QStringLiteral("out"));
        QVERIFY(db.PrepareTarget(target));
        QCOMPARE(db.ExportPictures(), 3);

        GError *error = nullptr;
        Itdb_PhotoDB *photodb = itdb_photodb_parse(QFile::encodeName(mount).constData(), &error);
        QVERIFY(photodb);
        int compared = 0;
        for (GList *item = photodb->photos; item; item = item->next) {
            auto *artwork = static_cast<Itdb_Artwork *>(item->data);
            // Width and height of -1 leave the size of the pixbuf to libgpod.
            auto *pixbuf = static_cast<GdkPixbuf *>(itdb_artwork_get_pixbuf(photodb->device, artwork, -1, -1));
            QVERIFY(pixbuf);
            const QImage theirs = FromPixbuf(pixbuf);
            // FromPixbuf has already copied the pixels into a QImage, so the pixbuf can be
            // released here.
            g_object_unref(pixbuf);
            const QImage ours = QImage(target + QString::number(artwork->id) + QStringLiteral(".jpg"), "JPEG");
            QVERIFY(!ours.isNull());
            // libgpod gives the picture without the bars the layout pads it
            // with; the export keeps the layout's frame (and for 1019 its
            // 640-column resampling). Compared over the part the picture fills.
            const double psnr = ContentPsnr(ours, theirs);
            qInfo("picture %u: %.1f dB", artwork->id, psnr);
            // Both images come from the same stored data, so this threshold is higher, at 30 dB.
            QVERIFY2(psnr > 30, qPrintable(QStringLiteral("picture %1: %2 dB").arg(artwork->id).arg(psnr)));
            ++compared;
        }
        itdb_photodb_free(photodb);
        // One comparison per picture written, so a missing artwork fails here.
        QCOMPARE(compared, 3);
    }
};

QTEST_GUILESS_MAIN(TestGpodPhotos)
#include "tst_gpodphotos.moc"
