// What Velmora reads from databases that libgpod wrote for real iPod models.
#include "fakevolumes.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "musicdb.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;

class TestGpodCrossCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsWhatLibgpodWrote_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addRow("iPod video, 60 GB") << "MA147";
        QTest::addRow("iPod classic, 80 GB") << "MB029";
        QTest::addRow("iPod nano, 2nd generation") << "MA477";
    }

    void readsWhatLibgpodWrote()
    {
        QFETCH(QString, model);
        // libgpod writes into this folder, which is then mounted through the fake volume source.
        QTemporaryDir mount;
        QList<TGpodTrack> tracks;
        // Mixed scripts and a character outside the basic plane; with the index added for i > 0,
        // the empty entry only ever yields a bare number such as 4, and track 0 is plain Hells
        // Bells.
        const QStringList titles{QStringLiteral("Hells Bells"), QStringLiteral("Für Elise"),
                                 QStringLiteral("夜に駆ける"), QStringLiteral("🎸 Riff"), QString()};
        for (int i = 0; i < 40; ++i) {
            TGpodTrack track;
            track.Title = titles[i % titles.size()] + (i ? QString::number(i) : QString());
            track.Artist = i % 3 ? QStringLiteral("AC/DC") : QStringLiteral("Beethoven");
            track.Album = QStringLiteral("Album %1").arg(i % 4);
            track.Genre = i % 2 ? QStringLiteral("Rock") : QStringLiteral("Classical");
            // Folders wrap at 20 and take two digits: i = 25 gives
            // :iPod_Control:Music:F05:T25.mp3.
            track.IpodPath = QStringLiteral(":iPod_Control:Music:F%1:T%2.mp3").arg(i % 20, 2, 10, QLatin1Char('0')).arg(i);
            // Track 7 is 3000000000 bytes, above 2^31, so a size read as signed 32 bits would fail
            // the compare; the others grow by 4099 from 1000000.
            track.Size = i == 7 ? 3000000000u : 1000000u + quint32(i) * 4099;
            // Lengths run from 60 s up to (60 + 39 × 7) s = 333000 ms.
            track.LengthMs = 1000u * quint32(60 + i * 7);
            // Ratings cycle through 0, 20, 40, 60, 80, 100.
            track.Rating = (i % 6) * 20;
            track.PlayCount = quint32(i * 3);
            tracks << track;
        }
        QList<TGpodPlaylist> playlists;
        TGpodPlaylist roadTrip;
        roadTrip.Name = QStringLiteral("Road Trip");
        // Indices into tracks, out of order, including the first and the last.
        roadTrip.Tracks = {5, 2, 39, 0, 17};
        TGpodPlaylist empty;
        empty.Name = QStringLiteral("Nothing yet");
        TGpodPlaylist smart;
        smart.Name = QStringLiteral("Smart Mix");
        smart.Smart = true;
        playlists << roadTrip << empty << smart;
        // An empty string means the write succeeded; otherwise it holds the reason, printed on
        // failure.
        const QString failure = WriteGpodMusicDb(mount.path(), model, QStringLiteral("Anna's iPod"), tracks, playlists);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        test::TFakeVolumeSource volumes;
        volumes.Mount(mount.path(), true, false);
        // The device finds the iPod only through the fake volume source.
        TIpodDevice device(nullptr, nullptr, &volumes);
        QVERIFY(device.ScanDrives());
        TIpodMusicDb db(&device);
        QVERIFY(db.LoadMediaLibrary(true));

        QCOMPARE(db.Tracks.Count(), tracks.size());
        for (int i = 0; i < tracks.size(); ++i) {
            const TTrackItem &read = db.Tracks[i];
            const TGpodTrack &written = tracks[i];
            // Id is never set in this test, so the compare uses whatever the writer left in
            // tracks.
            QCOMPARE(read.TrackId, qint64(written.Id));
            QCOMPARE(read.Title, written.Title);
            QCOMPARE(read.Artist, written.Artist);
            QCOMPARE(read.Album, written.Album);
            QCOMPARE(read.Genre, written.Genre);
            QCOMPARE(read.Location, written.IpodPath);
            QCOMPARE(read.Size, qint64(written.Size));
            QCOMPARE(read.DurationMs, qint32(written.LengthMs));
            QCOMPARE(int(read.Rating), written.Rating);
            QCOMPARE(read.PlayCount, qint32(written.PlayCount));
        }

        // The reader is expected to list the master playlist first, named after the device and
        // holding every track, then the written playlists in order.
        QCOMPARE(db.Playlists.Count(), 1 + playlists.size());
        QCOMPARE(db.Playlists.GetItem(0).Name, QStringLiteral("Anna's iPod"));
        QCOMPARE(db.Playlists.GetItem(0).TrackCount, tracks.size());
        QCOMPARE(device.GetDeviceName(), QStringLiteral("Anna's iPod"));
        for (int p = 0; p < playlists.size(); ++p) {
            const TPlayListItem &read = db.Playlists.GetItem(p + 1);
            QCOMPARE(read.Name, playlists[p].Name);
            QCOMPARE(read.Smart, playlists[p].Smart);
            std::vector<qint64> expected(playlists[p].MemberIds.begin(), playlists[p].MemberIds.end());
            QCOMPARE(read.TrackIds, expected);
        }
        // Without this check, MemberIds left empty would let the compare above pass on two empty
        // lists.
        QVERIFY(!db.Playlists.GetItem(1).TrackIds.empty());
    }
};

QTEST_GUILESS_MAIN(TestGpodCrossCheck)
#include "tst_gpodcrosscheck.moc"
