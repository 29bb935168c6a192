// Covers read from artwork databases that libgpod wrote for real iPod
// models, compared with libgpod's own decoding of the same covers.
#include "coverart.h"
#include "fakevolumes.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "musicdb.h"
#include "picturecompare.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;

namespace {

// A cover that no other cover of the test resembles: its own colours and
// stripes, so a cover shown for the wrong track fails the comparison.
QImage MakeCover(int seed, QSize size)
{
    // Two cover sizes share a seed pattern only if their seeds match, so each track index gives
    // its own cover; the background hue steps 47 degrees per seed, wrapping at 360 (seed 1 gives
    // 47, seed 8 gives 16).
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 47) % 360, 200, 230));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    // The stripe hue sits opposite the background on the colour wheel (seed 1: 47 + 180 = 227),
    // keeping strong contrast after lossy encoding.
    painter.setBrush(QColor::fromHsv((seed * 47 + 180) % 360, 255, 90));
    // Between 2 and 6 stripes: seed 5 gives 2 + 0 = 2, seed 6 gives 3.
    const int stripes = 2 + seed % 5;
    for (int i = 0; i < stripes; ++i)
        painter.drawRect(QRect(i * size.width() / stripes, 0, size.width() / (2 * stripes), size.height()));
    painter.setBrush(Qt::white);
    // The circle's centre moves between a quarter, a half and three quarters of the width with
    // seed % 3, and its radii are an eighth of each side.
    painter.drawEllipse(QPoint(size.width() * (seed % 3 + 1) / 4, size.height() / 2), size.width() / 8,
                        size.height() / 8);
    return image;
}

} // namespace

class TestGpodCovers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameCoversAsLibgpod_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QSize>("coverSize");
        QTest::addRow("iPod video: 100 and 200 square") << "MA147" << QSize(300, 300);
        QTest::addRow("iPod classic: 56 to 320 square") << "MB029" << QSize(500, 500);
        QTest::addRow("iPod nano 2nd generation") << "MA477" << QSize(240, 240);
        QTest::addRow("iPod nano 3rd generation") << "MA978" << QSize(400, 400);
        QTest::addRow("iPod photo") << "M9829" << QSize(200, 200);
        // The last two rows use non-square sources, so the stored covers must come out of the same
        // aspect handling in both decoders.
        QTest::addRow("iPod classic, wide covers") << "MB029" << QSize(600, 400);
        QTest::addRow("iPod video, tall covers") << "MA147" << QSize(300, 450);
    }

    void sameCoversAsLibgpod()
    {
        QFETCH(QString, model);
        QFETCH(QSize, coverSize);
        QTemporaryDir mount;
        QList<TGpodTrack> tracks;
        QList<QImage> covers;
        // Artists repeat every 3 tracks and albums every 5, so tracks share album names while each
        // has its own cover; tracks 3, 7 and 11 have none.
        for (int i = 0; i < 12; ++i) {
            TGpodTrack track;
            track.Title = QStringLiteral("Track %1").arg(i);
            track.Artist = QStringLiteral("Artist %1").arg(i % 3);
            track.Album = QStringLiteral("Album %1").arg(i % 5);
            track.IpodPath = QStringLiteral(":iPod_Control:Music:F00:T%1.mp3").arg(i);
            track.Size = 1000;
            track.LengthMs = 1000;
            tracks << track;
            // Every fourth track has no cover.
            covers << (i % 4 == 3 ? QImage() : MakeCover(i, coverSize));
        }
        QList<TGpodPlaylist> playlists;
        // An empty string means the database was written; otherwise it holds the reason, shown on
        // failure.
        const QString failure = WriteGpodMusicDb(mount.path(), model, QStringLiteral("iPod"), tracks, playlists, covers);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The reference decoding, one entry per track, with a null image where no cover was
        // stored.
        const QList<QImage> expected = ReadGpodCovers(mount.path());
        QCOMPARE(expected.size(), tracks.size());

        test::TFakeVolumeSource volumes;
        volumes.Mount(mount.path(), true, false);
        TIpodDevice device(nullptr, nullptr, &volumes);
        // The fake volume source must present the temporary folder as an iPod for the scan to
        // succeed.
        QVERIFY(device.ScanDrives());
        TIpodMusicDb db(&device);
        QVERIFY(db.LoadMediaLibrary(true));
        QCOMPARE(db.Tracks.Count(), tracks.size());
        TCoverArt art(&device);
        // Matching by index relies on the loaded tracks keeping the written order, which the title
        // check confirms for each track.
        for (int i = 0; i < tracks.size(); ++i) {
            QCOMPARE(db.Tracks[i].Title, tracks[i].Title);
            // Starts true so the check below proves CoverOf clears it.
            bool damaged = true;
            const TCover cover = art.CoverOf(db.Tracks[i], &damaged);
            QVERIFY(!damaged);
            QCOMPARE(cover.IsNull(), expected[i].isNull());
            if (cover.IsNull())
                continue;
            QCOMPARE(cover.Image.size(), expected[i].size());
            // The PSNR comparison needs equal sizes; 30 dB allows small decoding differences but
            // not a cover from another track.
            const QImage ours = cover.Image.scaled(expected[i].size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const double psnr = Psnr(ours, expected[i]);
            QVERIFY2(psnr >= 30.0, qPrintable(QStringLiteral("track %1: %2 dB").arg(i).arg(psnr)));
        }
    }
};

QTEST_GUILESS_MAIN(TestGpodCovers)
#include "tst_gpodcovers.moc"
