// Copy throughput: CopyFileUnique from a folder served as a mounted iPod,
// and the whole music export (ExportTracks over a library of the same
// files), each against a plain file copy (std::filesystem::copy_file) of the
// same files in the same run. Both sides do the same durability work: our
// copies flush each file to the disk before giving it its name, and the
// plain copy flushes each finished file (fdatasync) too. Prints both ratios
// (ours / plain), the export's last; the goal is at most 1.05 for each.
//
//   bench_copy [--files N] [--mib M] [--rounds R]   (default 300 files of 8 MiB, 5 rounds)
#include "benchargs.h"
#include "ipoddevice.h"
#include "itunesdbwriter.h"
#include "mounttable.h"
#include "musicdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

using namespace velmora;
using velmora::bench::Arg;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = Arg(args, QStringLiteral("--files"), 300);
    const int mib = Arg(args, QStringLiteral("--mib"), 8);
    const int rounds = Arg(args, QStringLiteral("--rounds"), 5);

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-copy-XXXXXX"));
    const QString ipod = work.filePath(QStringLiteral("IPOD"));
    const QString music = ipod + QStringLiteral("/iPod_Control/Music/F00");
    QDir().mkpath(ipod + QStringLiteral("/iPod_Control/iTunes"));
    QDir().mkpath(music);

    std::printf("writing %d files of %d MiB...\n", files, mib);
    fixtures::TITunesDbWriter library;
    QByteArray block(1 << 20, Qt::Uninitialized);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("T%1.m4a").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(music + u'/' + name);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int m = 0; m < mib; ++m) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
        names << name;
        fixtures::TDbTrack track;
        track.Id = quint32(i + 1);
        track.Title = QStringLiteral("Track %1").arg(i);
        track.Artist = QStringLiteral("Artist %1").arg(i % 7);
        track.Album = QStringLiteral("Album %1").arg(i % 13);
        track.Location = QStringLiteral(":iPod_Control:Music:F00:") + name;
        track.Size = quint32(mib) << 20;
        library.Tracks << track;
    }
    {
        QFile db(ipod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        if (!db.open(QIODevice::WriteOnly) || db.write(library.Build()) < 0)
            return 1;
    }

    TMountTableSource volumes({ipod});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives()) {
        std::fprintf(stderr, "the generated folder was not taken for an iPod\n");
        return 1;
    }
    const qint64 size = qint64(mib) << 20;

    // Files are copied in pairs, one by each side, in alternating order, so
    // both meet the same page cache and the same write-back pressure.
    auto copyPlain = [&](const QString &name, const QString &target) {
        const std::string to = (target + u'/' + name).toStdString();
        std::filesystem::copy_file((music + u'/' + name).toStdString(), to);
        const int fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0) {
            std::fprintf(stderr, "plain copy not flushed: %s\n", qPrintable(name));
            std::exit(1);
        }
        ::close(fd);
    };
    auto copyOurs = [&](const QString &name, const QString &target) {
        QString base = target + u'/' + QFileInfo(name).completeBaseName();
        if (device.CopyFileUnique(QStringLiteral(":iPod_Control:Music:F00:") + name, base, size) != 0) {
            std::fprintf(stderr, "copy failed: %s\n", qPrintable(name));
            std::exit(1);
        }
    };

    double bestPlain = 1e30, bestOurs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const QString plainTarget = work.filePath(QStringLiteral("plain%1").arg(round));
        const QString oursTarget = work.filePath(QStringLiteral("ours%1").arg(round));
        QDir().mkpath(plainTarget);
        QDir().mkpath(oursTarget);
        ::sync();
        qint64 plainNs = 0, oursNs = 0;
        QElapsedTimer timer;
        for (int i = 0; i < names.size(); ++i) {
            const bool plainFirst = (i + round) % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool plain = (side == 0) == plainFirst;
                timer.start();
                if (plain)
                    copyPlain(names[i], plainTarget);
                else
                    copyOurs(names[i], oursTarget);
                (plain ? plainNs : oursNs) += timer.nsecsElapsed();
            }
        }
        QDir(plainTarget).removeRecursively();
        QDir(oursTarget).removeRecursively();
        const double plain = plainNs / 1e9, ours = oursNs / 1e9;
        std::printf("round %d: plain %.3f s, CopyFileUnique %.3f s\n", round + 1, plain, ours);
        bestPlain = std::min(bestPlain, plain);
        bestOurs = std::min(bestOurs, ours);
    }
    // The export copies a whole library in one call. The plain copy of each
    // file is made from the export's progress report, next to the export's
    // own copy of it (before it for even tracks, after it for odd ones), and
    // its time is taken out of the export's.
    TIpodMusicDb db(&device);
    if (!db.LoadMediaLibrary(true) || db.Tracks.Count() != files) {
        std::fprintf(stderr, "the generated library was not read\n");
        return 1;
    }
    db.NamingScheme = 5; // artist - album - song
    double bestPlainAll = 1e30, bestExport = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const QString plainTarget = work.filePath(QStringLiteral("plainall%1").arg(round));
        QString exportTarget = work.filePath(QStringLiteral("export%1").arg(round));
        QDir().mkpath(plainTarget);
        if (!db.PrepareTarget(exportTarget))
            return 1;
        ::sync();
        qint64 plainNs = 0;
        int index = -1;
        QElapsedTimer plainTimer;
        auto timedPlain = [&](int i) {
            plainTimer.start();
            copyPlain(names[i], plainTarget);
            plainNs += plainTimer.nsecsElapsed();
        };
        db.OnProgress = [&](const QString &) {
            ++index;
            if (index % 2 == 0 && index > 0)
                timedPlain(index - 1);
            if (index % 2 == 0)
                timedPlain(index);
        };
        QElapsedTimer timer;
        timer.start();
        if (db.ExportTracks() != files) {
            std::fprintf(stderr, "the export failed: %s\n", qPrintable(db.ErrorLog));
            return 1;
        }
        const qint64 exportNs = timer.nsecsElapsed() - plainNs;
        if (index % 2 == 1)
            timedPlain(index);
        const double plain = plainNs / 1e9;
        const double exported = exportNs / 1e9;
        QDir(plainTarget).removeRecursively();
        QDir(exportTarget).removeRecursively();
        std::printf("round %d: plain %.3f s, ExportTracks %.3f s\n", round + 1, plain, exported);
        bestPlainAll = std::min(bestPlainAll, plain);
        bestExport = std::min(bestExport, exported);
    }

    const double totalMib = double(files) * mib;
    std::printf("plain copy: %.0f MiB/s, CopyFileUnique: %.0f MiB/s, ExportTracks: %.0f MiB/s\n",
                totalMib / bestPlain, totalMib / bestOurs, totalMib / bestExport);
    std::printf("ratio CopyFileUnique/plain: %.3f\n", bestOurs / bestPlain);
    std::printf("ratio ExportTracks/plain: %.3f\n", bestExport / bestPlainAll);
    return 0;
}
