// Loading a music database, two measures of the same iTunesDB of 50,000
// tracks, written by libgpod for an iPod classic in this run:
//  1. in process: ReadITunesDb, which reads the fields a transfer needs
//     (names, location, size, length, rating, play count, kind, playlists),
//     against libgpod's itdb_parse, which builds its whole model of the
//     database (every field of every record); the goal is at least 4;
//  2. whole process: `velmora-cli tracks` against a libgpod program that
//     prints the same fields of every track (this program, run with
//     --gpod-tracks DIR), output discarded, start-up included.
// Medians of the rounds; the in-process ratio (itdb_parse time /
// ReadITunesDb time) is the last line. bench/bench_cli_tracks.sh measures
// the whole processes with their peak memory.
//
//   bench_itunesdb [--tracks N] [--rounds R] [--keep DIR] [--write-only]
// --keep writes the database into DIR once and reuses it on later runs;
// --write-only ends after writing it.
#include "gpodwriter.h"
#include "benchargs.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gpod/itdb.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using velmora::bench::Arg;

namespace {
// One track line as velmora-cli tracks prints it: tabs and line breaks in a
// field become blanks.
void PrintField(const gchar *text, bool last = false)
{
    for (const gchar *c = text ? text : ""; *c; ++c)
        std::putchar(*c == '\t' || *c == '\n' || *c == '\r' ? ' ' : *c);
    std::putchar(last ? '\n' : '\t');
}

const char *KindName(guint32 mediatype)
{
    if (mediatype & (ITDB_MEDIATYPE_MOVIE | ITDB_MEDIATYPE_MUSICVIDEO | ITDB_MEDIATYPE_TVSHOW))
        return "movie";
    if (mediatype & (ITDB_MEDIATYPE_AUDIOBOOK | ITDB_MEDIATYPE_EPUB_BOOK))
        return "book";
    if (mediatype & ITDB_MEDIATYPE_RINGTONE)
        return "tone";
    return "music";
}

// The libgpod peer of `velmora-cli tracks`: every track's fields, one line each.
int PrintGpodTracks(const QByteArray &mountPoint)
{
    GError *error = nullptr;
    Itdb_iTunesDB *parsed = itdb_parse(mountPoint.constData(), &error);
    if (!parsed)
        return 1;
    for (GList *item = parsed->tracks; item; item = item->next) {
        const auto *t = static_cast<const Itdb_Track *>(item->data);
        PrintField(t->title);
        PrintField(t->artist);
        PrintField(t->album);
        PrintField(t->genre);
        PrintField(t->ipod_path);
        std::printf("%u\t%d\t%u\t%u\t", t->size, t->tracklen, t->rating, t->playcount);
        PrintField(KindName(t->mediatype), true);
    }
    itdb_free(parsed);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string_view(argv[1]) == "--gpod-tracks")
        return PrintGpodTracks(argv[2]);
    QCoreApplication app(argc, argv);
    const int trackCount = Arg(app.arguments(), QStringLiteral("--tracks"), 50000);
    const int rounds = Arg(app.arguments(), QStringLiteral("--rounds"), 5);

    QTemporaryDir temporary;
    const qsizetype keepAt = app.arguments().indexOf(QStringLiteral("--keep"));
    const QString mountPath = keepAt > 0 && keepAt + 1 < app.arguments().size() ? app.arguments().at(keepAt + 1)
                                                                               : temporary.path();
    const QString dbFile = mountPath + QStringLiteral("/iPod_Control/iTunes/iTunesDB");
    const bool reuse = keepAt > 0 && QFile::exists(dbFile);
    QList<fixtures::TGpodTrack> tracks;
    tracks.reserve(trackCount);
    for (int i = 0; i < trackCount; ++i) {
        fixtures::TGpodTrack track;
        track.Title = QStringLiteral("Track title number %1").arg(i);
        track.Artist = QStringLiteral("Artist %1").arg(i % 900);
        track.Album = QStringLiteral("Album %1").arg(i % 4000);
        track.Genre = QStringLiteral("Genre %1").arg(i % 30);
        track.IpodPath = QStringLiteral(":iPod_Control:Music:F%1:T%2.mp3").arg(i % 50, 2, 10, QLatin1Char('0')).arg(i);
        track.Size = 3000000u + quint32(i);
        track.LengthMs = 200000u + quint32(i);
        track.Rating = (i % 6) * 20;
        track.PlayCount = quint32(i % 70);
        tracks << track;
    }
    QList<fixtures::TGpodPlaylist> playlists;
    for (int p = 0; p < 20; ++p) {
        fixtures::TGpodPlaylist playlist;
        playlist.Name = QStringLiteral("Playlist %1").arg(p);
        for (int i = p; i < trackCount; i += 10)
            playlist.Tracks << i;
        playlists << playlist;
    }
    QString failure;
    if (!reuse) {
        std::printf("writing a %d-track iTunesDB with libgpod...\n", trackCount);
        QDir().mkpath(mountPath);
        failure = fixtures::WriteGpodMusicDb(mountPath, QStringLiteral("MB029"), QStringLiteral("Bench iPod"), tracks,
                                             playlists);
    }
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "libgpod could not write the database: %s\n", qPrintable(failure));
        return 1;
    }
    std::printf("database: %lld bytes\n", QFile(dbFile).size());
    if (app.arguments().contains(QStringLiteral("--write-only")))
        return 0;

    TMountTableSource volumes({mountPath});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 1;
    const QByteArray encodedMount = QFile::encodeName(mountPath);

    // Each load runs in a process of its own, forked from this one, so
    // neither side inherits the other's heap or cache state.
    auto measure = [&](bool ours) -> double {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            QElapsedTimer timer;
            timer.start();
            int count = 0;
            if (ours) {
                TIpodMusicDb db(&device);
                if (db.ReadITunesDb())
                    count = db.Tracks.Count();
            } else {
                GError *error = nullptr;
                if (Itdb_iTunesDB *parsed = itdb_parse(encodedMount.constData(), &error)) {
                    count = int(itdb_tracks_number(parsed));
                    itdb_free(parsed);
                }
            }
            double seconds = timer.nsecsElapsed() / 1e9;
            if (count != trackCount)
                seconds = -1;
            const ssize_t written = ::write(pipeFds[1], &seconds, sizeof seconds);
            ::_exit(written == sizeof seconds ? 0 : 1);
        }
        ::close(pipeFds[1]);
        double seconds = -1;
        if (::read(pipeFds[0], &seconds, sizeof seconds) != sizeof seconds)
            seconds = -1;
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        return seconds;
    };

    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    std::vector<double> oursTimes, gpodTimes;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        const double first = measure(oursFirst);
        const double second = measure(!oursFirst);
        const double ours = oursFirst ? first : second;
        const double gpod = oursFirst ? second : first;
        if (ours < 0 || gpod < 0) {
            std::fprintf(stderr, "a load failed or read another track count\n");
            return 1;
        }
        std::printf("round %d: ReadITunesDb %.3f s, itdb_parse %.3f s\n", round + 1, ours, gpod);
        oursTimes.push_back(ours);
        gpodTimes.push_back(gpod);
    }
    const double medianOurs = median(oursTimes), medianGpod = median(gpodTimes);
    std::printf("in process, the fields a transfer needs against libgpod's whole model: median ReadITunesDb %.3f s, "
                "itdb_parse %.3f s\n", medianOurs, medianGpod);

    // Whole processes, start-up, reading and printing included.
    auto run = [&](const QString &program, const QStringList &arguments) -> double {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program, arguments);
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return -1;
        return timer.nsecsElapsed() / 1e9;
    };
    std::vector<double> cliTimes, gpodCliTimes;
    for (int round = 0; round < rounds; ++round) {
        const double cli = run(QStringLiteral(VELMORA_CLI), {QStringLiteral("tracks"), QStringLiteral("--device-root"), mountPath});
        const double gpodCli = run(QCoreApplication::applicationFilePath(), {QStringLiteral("--gpod-tracks"), mountPath});
        if (cli < 0 || gpodCli < 0) {
            std::fprintf(stderr, "a whole-process run failed\n");
            return 1;
        }
        cliTimes.push_back(cli);
        gpodCliTimes.push_back(gpodCli);
    }
    const double medianCli = median(cliTimes), medianGpodCli = median(gpodCliTimes);
    std::printf("whole process, every track's fields printed: median velmora-cli tracks %.3f s, libgpod program %.3f s\n",
                medianCli, medianGpodCli);
    std::printf("ratio libgpod program/velmora-cli tracks: %.2f\n", medianGpodCli / medianCli);
    std::printf("ratio itdb_parse/ReadITunesDb: %.2f\n", medianGpod / medianOurs);
    return 0;
}
