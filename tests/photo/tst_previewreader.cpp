// Previews from the heads of picture files: the kind decided first, videos
// never read, embedded thumbnails of JPEG, TIFF and HEIF files read in a few
// blocks, the reduced decode only under its size limit, stop requests
// between blocks, and the eight EXIF orientations.
#include "heifwriter.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "previewreader.h"
#include "thumbnail.h"

#include <QBuffer>
#include <QPainter>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;

Q_DECLARE_METATYPE(velmora::TPictureKind)

namespace {

QImage Noise(int w, int h, int seed)
{
    // Noise does not compress: a file of a real photo's size.
    QImage image(w, h, QImage::Format_RGB32);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    return image;
}

QImage Solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray Jpeg(const QImage &image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// The picture as it should be seen: a landscape with four quarters of
// their own colour.
const QColor kTopLeft(220, 30, 30), kTopRight(30, 200, 30), kBottomLeft(30, 30, 220), kBottomRight(240, 240, 240);

QImage Upright(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, kTopLeft);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, kTopRight);
    p.fillRect(0, h / 2, w / 2, h - h / 2, kBottomLeft);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, kBottomRight);
    return image;
}

// The pixels a camera stores for an upright picture under each EXIF
// orientation (made with Qt's own transforms, not the reader's).
QImage Stored(const QImage &upright, int orientation)
{
    const QImage cw = upright.transformed(QTransform().rotate(90));
    switch (orientation) {
    case 2: return upright.mirrored(true, false);
    case 3: return upright.transformed(QTransform().rotate(180));
    case 4: return upright.mirrored(false, true);
    case 5: return cw.mirrored(true, false); // transposed
    case 6: return upright.transformed(QTransform().rotate(-90));
    case 7: return cw.mirrored(false, true); // transversed
    case 8: return cw;
    default: return upright;
    }
}

bool Near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 && qAbs(a.blue() - b.blue()) < 60;
}

} // namespace

class TestPreviewReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kindFromNameThenHead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<TPictureKind>("kind");
        const QByteArray jpeg("\xFF\xD8\xFF\xE1\0\0", 6);
        QTest::addRow("JPEG by name") << "/DCIM/100APPLE/IMG_0001.JPG" << QByteArray() << TPictureKind::Jpeg;
        QTest::addRow("HEIC by name") << "/DCIM/100APPLE/IMG_0002.heic" << QByteArray() << TPictureKind::Heic;
        QTest::addRow("MOV by name") << "/DCIM/100APPLE/IMG_0003.MOV" << jpeg << TPictureKind::Video;
        QTest::addRow("TIFF by name") << "a.tif" << QByteArray() << TPictureKind::Tiff;
        QTest::addRow("no extension, JPEG bytes") << "/DCIM/100APPLE/IMG_0004" << jpeg << TPictureKind::Jpeg;
        QTest::addRow("no extension, HEIF brand")
            << "IMG_0005.dat" << QByteArray("\0\0\0\x18" "ftypheic", 12) << TPictureKind::Heic;
        QTest::addRow("no extension, QuickTime brand")
            << "IMG_0006" << QByteArray("\0\0\0\x14" "ftypqt  ", 12) << TPictureKind::Video;
        QTest::addRow("no extension, TIFF bytes") << "scan" << QByteArray("MM\0*\0\0\0\x08", 8) << TPictureKind::Tiff;
        QTest::addRow("no extension, text") << "notes" << QByteArray("hello there") << TPictureKind::Unknown;
        QTest::addRow("dot in a folder name") << "/DCIM/1.JPG/file" << QByteArray("xx") << TPictureKind::Unknown;
    }

    void kindFromNameThenHead()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, head);
        QFETCH(TPictureKind, kind);
        TMemoryPieces file(head);
        TPreviewReader reader(64, 64);
        QCOMPARE(reader.KindOf(path, &file), kind);
        // The first bytes are read only when the name does not tell.
        QCOMPARE(file.Reads, KindFromExtension(path) == TPictureKind::Unknown ? 1 : 0);
    }

    void videosAndUnknownFilesAreNeverRead()
    {
        TMemoryPieces movie(QByteArray(4 << 20, '\x11'));
        TPreviewReader reader(64, 64);
        QImage preview;
        QCOMPARE(reader.Read(movie, TPictureKind::Video, preview), TPreviewReader::TOutcome::NotRead);
        QCOMPARE(movie.Reads, 0);
        QCOMPARE(reader.BytesRead, 0);
        // An unknown file: its first bytes only.
        TMemoryPieces other(QByteArray(4 << 20, '\x11'));
        QCOMPARE(reader.Read(other, TPictureKind::Unknown, preview), TPreviewReader::TOutcome::NotRead);
        QVERIFY(reader.BytesRead <= 16);
        // Their placeholders differ and are shared between items.
        const QImage video = reader.Placeholder(TPictureKind::Video);
        const QImage picture = reader.Placeholder(TPictureKind::Unknown);
        QCOMPARE(video.size(), QSize(64, 64));
        QVERIFY(video != picture);
        QCOMPARE(reader.Placeholder(TPictureKind::Video).cacheKey(), video.cacheKey());
    }

    void jpegThumbnailFromTheHeadOnly()
    {
        // A 4000 x 3000 photo of several megabytes with a 160 x 120 EXIF
        // thumbnail: the preview comes from the first blocks.
        const QImage thumb = Solid(160, 120, QColor(20, 90, 200));
        QByteArray file = JpegWithExifThumbnail(Solid(400, 300, Qt::yellow), thumb, 1);
        file.append(QByteArray(6 << 20, '\x5A')); // the rest of a large photo
        TMemoryPieces pieces(file);
        TPreviewReader reader(100, 100);
        QImage preview;
        QCOMPARE(reader.Read(pieces, TPictureKind::Jpeg, preview), TPreviewReader::TOutcome::Picture);
        QVERIFY(reader.BytesRead <= 2 * TPreviewReader::kBlockBytes);
        QCOMPARE(preview.size(), QSize(100, 100));
        QVERIFY(Near(preview.pixelColor(50, 50), QColor(20, 90, 200))); // the thumbnail, not the yellow photo
    }

    void reducedDecodeOnlyUnderTheLimit()
    {
        const QByteArray file = Jpeg(Noise(1600, 1200, 3), 95);
        QVERIFY(file.size() > 1 << 20);
        TPreviewReader reader(100, 100);
        QImage preview;
        {
            TMemoryPieces pieces(file);
            QCOMPARE(reader.Read(pieces, TPictureKind::Jpeg, preview), TPreviewReader::TOutcome::Picture);
            QCOMPARE(reader.BytesRead, file.size());
        }
        reader.BytesRead = 0;
        reader.FullDecodeLimit = file.size() - 1;
        TMemoryPieces pieces(file);
        QCOMPARE(reader.Read(pieces, TPictureKind::Jpeg, preview), TPreviewReader::TOutcome::Failed);
        QVERIFY(preview.isNull());
        QVERIFY2(reader.BytesRead <= TPreviewReader::kBlockBytes, qPrintable(QString::number(reader.BytesRead)));
    }

    void aStopRequestEndsTheReadBetweenBlocks()
    {
        const QByteArray file = Jpeg(Noise(1600, 1200, 4), 95);
        TMemoryPieces pieces(file);
        TPreviewReader reader(100, 100);
        int asked = 0;
        reader.StopRequested = [&] { return ++asked > 3; };
        QImage preview;
        QCOMPARE(reader.Read(pieces, TPictureKind::Jpeg, preview), TPreviewReader::TOutcome::Stopped);
        QVERIFY(preview.isNull());
        QCOMPARE(pieces.Reads, 3);
        QVERIFY(reader.BytesRead <= 3 * TPreviewReader::kBlockBytes);
    }

    void heicThumbnailThroughLibheif()
    {
        // The primary picture is yellow, its thumbnail item is made from
        // the same picture; 8 MB of other data follow it.
        const QByteArray file = HeicFile(Solid(640, 480, QColor(250, 220, 20)), 128, 8 << 20);
        if (file.isEmpty())
            QSKIP("libheif has no HEVC encoder here");
        TMemoryPieces pieces(file);
        TPreviewReader reader(100, 100);
        QImage preview;
        QCOMPARE(reader.Read(pieces, TPictureKind::Heic, preview), TPreviewReader::TOutcome::Picture);
        QVERIFY2(reader.BytesRead <= 3 * TPreviewReader::kBlockBytes, qPrintable(QString::number(reader.BytesRead)));
        QVERIFY(Near(preview.pixelColor(50, 50), QColor(250, 220, 20)));
        QCOMPARE(preview.pixelColor(50, 5), QColor(Qt::white)); // landscape: white above
    }

    void heicWithoutThumbnailUnderTheLimit()
    {
        const QByteArray file = HeicFile(Solid(320, 240, QColor(20, 200, 220)), 0);
        if (file.isEmpty())
            QSKIP("libheif has no HEVC encoder here");
        TPreviewReader reader(100, 100);
        QImage preview;
        {
            TMemoryPieces pieces(file);
            QCOMPARE(reader.Read(pieces, TPictureKind::Heic, preview), TPreviewReader::TOutcome::Picture);
            QVERIFY(Near(preview.pixelColor(50, 50), QColor(20, 200, 220)));
        }
        reader.FullDecodeLimit = file.size() - 1;
        TMemoryPieces pieces(file);
        QCOMPARE(reader.Read(pieces, TPictureKind::Heic, preview), TPreviewReader::TOutcome::Failed);
    }

    void eightOrientations_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("embedded");
        for (int o = 1; o <= 8; ++o) {
            QTest::addRow("%d, EXIF thumbnail", o) << o << true;
            QTest::addRow("%d, reduced decode", o) << o << false;
        }
    }

    void eightOrientations()
    {
        QFETCH(int, orientation);
        QFETCH(bool, embedded);
        // The camera stores the turned pixels and names the turn; the
        // preview shows the picture upright: a landscape with its four
        // quarters in place.
        const QImage main = Stored(Upright(640, 320), orientation);
        const QImage thumb = embedded ? Stored(Upright(160, 80), orientation) : QImage();
        const QByteArray file = JpegWithExifThumbnail(main, thumb, orientation);
        TMemoryPieces pieces(file);
        TPreviewReader reader(80, 80);
        QImage preview;
        QCOMPARE(reader.Read(pieces, TPictureKind::Jpeg, preview), TPreviewReader::TOutcome::Picture);
        // 2:1 in an 80 x 80 cell: 80 x 40 from row 20.
        QCOMPARE(preview.pixelColor(40, 10), QColor(Qt::white));
        QVERIFY2(Near(preview.pixelColor(20, 30), kTopLeft), qPrintable(preview.pixelColor(20, 30).name()));
        QVERIFY2(Near(preview.pixelColor(60, 30), kTopRight), qPrintable(preview.pixelColor(60, 30).name()));
        QVERIFY2(Near(preview.pixelColor(20, 50), kBottomLeft), qPrintable(preview.pixelColor(20, 50).name()));
        QVERIFY2(Near(preview.pixelColor(60, 50), kBottomRight), qPrintable(preview.pixelColor(60, 50).name()));
    }

    void tiffThumbnailTurnsToo()
    {
        const QByteArray file = TiffWithThumbnail(Stored(Upright(160, 80), 8), 8, false);
        TMemoryPieces pieces(file);
        TPreviewReader reader(80, 80);
        QImage preview;
        QCOMPARE(reader.Read(pieces, TPictureKind::Tiff, preview), TPreviewReader::TOutcome::Picture);
        QVERIFY(Near(preview.pixelColor(20, 30), kTopLeft));
        QVERIFY(Near(preview.pixelColor(60, 50), kBottomRight));
    }

    void packedPreviewsStaySmall()
    {
        // A preview is kept as a small JPEG at the cell's size; a shared
        // placeholder costs an item nothing of its own.
        TPreview preview;
        QVERIFY(preview.isNull());
        preview.Set(Upright(120, 120));
        QVERIFY(!preview.isNull());
        QVERIFY2(preview.OwnBytes() < 8 * 1024, qPrintable(QString::number(preview.OwnBytes())));
        QCOMPARE(preview.Image().size(), QSize(120, 120));
        QVERIFY(Near(preview.pixelColor(20, 20), kTopLeft));
        QImage placeholder(120, 120, QImage::Format_RGB32);
        placeholder.fill(Qt::gray);
        preview.SetShared(placeholder);
        QCOMPARE(preview.OwnBytes(), 0);
        QCOMPARE(preview.Image().cacheKey(), placeholder.cacheKey());
    }
};

QTEST_GUILESS_MAIN(TestPreviewReader)
#include "tst_previewreader.moc"
