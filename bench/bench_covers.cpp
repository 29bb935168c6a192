// Album covers: the covers of an iPod classic's tracks (one album each,
// written by libgpod into its artwork database and thumbnail files),
// decoded at the largest format by Velmora against libgpod's decoding of the
// same covers (itdb_track_get_thumbnail at the largest size) in the same run.
// Velmora's time includes reading its artwork database; libgpod's parse is
// done before its clock starts.
//
//   bench_covers [--albums N]     (default 2000)
#include "benchargs.h"
#include "coverart.h"
#include "gpodwriter.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gpod/itdb.h>

#include <cstdio>

using namespace velmora;
using velmora::bench::Arg;

namespace {

QImage Cover(int seed)
{
    QImage image(500, 500, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 160, 220));
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((seed * 37 + 150) % 360, 230, 120));
    p.drawEllipse(QPoint(100 + seed % 300, 250), 120, 90);
    return image;
}

// Milliseconds of the faster of two runs, so a cold first pass over the
// files costs neither side.
template <typename F>
double Best(F run)
{
    double best = 1e18;
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer clock;
        clock.start();
        run();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int albums = Arg(app.arguments(), QStringLiteral("--albums"), 2000);
    QTemporaryDir mount;
    QList<fixtures::TGpodTrack> tracks;
    QList<QImage> covers;
    for (int i = 0; i < albums; ++i) {
        fixtures::TGpodTrack track;
        track.Title = QStringLiteral("Track %1").arg(i);
        track.Artist = QStringLiteral("Artist %1").arg(i % 300);
        track.Album = QStringLiteral("Album %1").arg(i);
        track.IpodPath = QStringLiteral(":iPod_Control:Music:F%1:T%2.mp3").arg(i % 50, 2, 10, QLatin1Char('0')).arg(i);
        track.Size = 4000000;
        track.LengthMs = 200000;
        tracks << track;
        covers << Cover(i);
    }
    QList<fixtures::TGpodPlaylist> playlists;
    std::printf("writing %d covers with libgpod (iPod classic)...\n", albums);
    std::fflush(stdout);
    const QString failure = fixtures::WriteGpodMusicDb(mount.path(), QStringLiteral("MB029"), QStringLiteral("iPod"),
                                                       tracks, playlists, covers);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "libgpod: %s\n", qPrintable(failure));
        return 1;
    }

    TMountTableSource volumes({mount.path()});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives()) {
        std::fprintf(stderr, "no iPod at %s\n", qPrintable(mount.path()));
        return 1;
    }
    TIpodMusicDb library(&device);
    if (!library.LoadMediaLibrary(true) || library.Tracks.Count() != albums) {
        std::fprintf(stderr, "library not read\n");
        return 1;
    }

    qint64 ourPixels = 0;
    const double ours = Best([&] {
        ourPixels = 0;
        TCoverArt art(&device);
        for (int i = 0; i < library.Tracks.Count(); ++i)
            ourPixels += art.CoverOf(library.Tracks[i]).Area();
    });

    GError *error = nullptr;
    Itdb_iTunesDB *db = itdb_parse(QFile::encodeName(mount.path()).constData(), &error);
    g_clear_error(&error);
    if (!db) {
        std::fprintf(stderr, "libgpod cannot parse\n");
        return 1;
    }
    qint64 peerPixels = 0;
    const double peer = Best([&] {
        peerPixels = 0;
        for (GList *node = db->tracks; node; node = node->next) {
            auto *pixbuf = static_cast<GdkPixbuf *>(itdb_track_get_thumbnail(static_cast<Itdb_Track *>(node->data), -1, -1));
            if (!pixbuf)
                continue;
            peerPixels += qint64(gdk_pixbuf_get_width(pixbuf)) * gdk_pixbuf_get_height(pixbuf);
            g_object_unref(pixbuf);
        }
    });
    itdb_free(db);
    if (ourPixels != peerPixels || ourPixels == 0) {
        std::fprintf(stderr, "different work: %lld pixels against libgpod's %lld\n", (long long)ourPixels,
                     (long long)peerPixels);
        return 1;
    }
    std::printf("covers of %d albums, %lld pixels each side\n", albums, (long long)ourPixels);
    std::printf("velmora: %.1f ms\nlibgpod: %.1f ms\n", ours, peer);
    std::printf("ratio covers: %.2f\n", peer / ours);
    return 0;
}
