// The music browser on a library of 100,000 tracks: the times to fill the
// "Library" view, sort it by name, and search to its last row; and a
// playlist of 10,000 members filled through the track-id index against the
// straightforward scan of all tracks per member. Prints the times and, as
// its last line, the ratio scan / index.
//
//   bench_musicview [--tracks N] [--members M]
#include "benchargs.h"
#include "ipoddevice.h"
#include "itunesdbwriter.h"
#include "mediaframe.h"
#include "mounttable.h"
#include "musicdb.h"
#include "tracklistmodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace velmora;
using velmora::bench::Arg;

namespace {
double Ms(QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int trackCount = Arg(app.arguments(), QStringLiteral("--tracks"), 100000);
    const int memberCount = Arg(app.arguments(), QStringLiteral("--members"), 10000);

    QTemporaryDir root;
    const QString ipod = root.filePath(QStringLiteral("IPOD"));
    QDir().mkpath(ipod + QStringLiteral("/iPod_Control/iTunes"));
    fixtures::TITunesDbWriter writer;
    fixtures::TDbPlaylist master, playlist;
    master.Name = QStringLiteral("Bench iPod");
    playlist.Name = QStringLiteral("Ten thousand");
    for (int i = 0; i < trackCount; ++i) {
        fixtures::TDbTrack track;
        track.Id = quint32(1000000 + i);
        // Names in no particular order, so the sort has work to do.
        track.Title = QStringLiteral("Song %1").arg((i * 7919) % trackCount);
        track.Artist = QStringLiteral("Artist %1").arg(i % 997);
        track.Album = QStringLiteral("Album %1").arg(i % 4999);
        track.Location = QStringLiteral(":iPod_Control:Music:F%1:S%2.mp3").arg(i % 50).arg(i);
        track.Size = 3000000u + quint32(i);
        track.DurationMs = 180000u + quint32(i % 100000);
        writer.Tracks << track;
        master.TrackIds << track.Id;
    }
    // Members spread over the whole library, most of them far from the start.
    for (int m = 0; m < memberCount; ++m)
        playlist.TrackIds << quint32(1000000 + (trackCount - 1 - (m * 37) % trackCount));
    writer.Playlists = {master, playlist};
    {
        QFile db(ipod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        if (!db.open(QIODevice::WriteOnly) || db.write(writer.Build()) < 0)
            return 1;
    }

    TMountTableSource volumes({ipod});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 1;
    CurrentDevice = &device;
    TMediaFrame frame(nullptr);
    frame.resize(1000, 600);
    frame.show();
    QElapsedTimer timer;
    timer.start();
    frame.LoadLibraryView();
    const double load = Ms(timer);
    if (!frame.Loaded())
        return 1;

    timer.start();
    frame.FillTrackList(-1);
    QCoreApplication::processEvents();
    const double fill = Ms(timer);

    timer.start();
    frame.Model()->sort(TTrackListModel::ColName, Qt::AscendingOrder);
    QCoreApplication::processEvents();
    const double sort = Ms(timer);

    // The last row holds the only match.
    const int lastTrack = frame.Model()->TrackAt(frame.Model()->rowCount() - 1);
    const QString needle = frame.Library()->Tracks[lastTrack].Title;
    timer.start();
    const bool found = frame.SearchNext(needle);
    const double search = Ms(timer);

    timer.start();
    frame.FillTrackList(4);
    const double indexed = Ms(timer);
    const int rows = frame.Model()->rowCount();

    // The straightforward way: scan every track from the start per member.
    const TTrackList &tracks = frame.Library()->Tracks;
    const TPlayListItem &list = frame.Library()->Playlists.GetItem(1);
    timer.start();
    std::vector<int> scanned;
    for (qint64 id : list.TrackIds)
        for (int i = 0; i < tracks.Count(); ++i)
            if (tracks[i].TrackId == id) {
                scanned.push_back(i);
                break;
            }
    const double scan = Ms(timer);
    if (int(scanned.size()) != rows || !found)
        return 1;

    std::printf("library of %d tracks loaded in %.1f ms\n", trackCount, load);
    // The figures a user feels, absolute: each is one pause of the window.
    std::printf("%d tracks: fill Library view %.1f ms, sort by Name %.1f ms, search to the last row %.1f ms\n",
                trackCount, fill, sort, search);
    std::printf("playlist of %d members: id index %.2f ms, per-member scan of all tracks %.1f ms\n", memberCount,
                indexed, scan);
    // The peer is the straightforward lookup the browser was first built
    // with: every member scans the track list from the start.
    std::printf("ratio per-member scan/id index: %.0f\n", scan / indexed);
    CurrentDevice = nullptr;
    return 0;
}
