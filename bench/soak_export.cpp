// Soak run of the music export under random faults: a library of many
// tracks is exported from a folder served as a mounted iPod while a share of
// the copies fail at a random step (a write refused with ENOSPC or EIO, a
// read failing with EIO, the disk full when the file is closed, the source
// cut short while it is read). The same export runs again until every track
// is there, as a user would run it. Then every file is checked against its
// source. Not part of CI: it takes minutes.
//
//   soak_export [--tracks N] [--permille P] [--seed S] [--max-runs R]
//               (default 10000 tracks, 10 per mille of the copies failing)
//
// Prints the files lost (tracks without their file after the last run),
// damaged (a file whose bytes differ from its source), stray (a partial file
// or a file no track owns) and the number of runs needed; exit 0 only when
// the first three are 0.
#include "benchargs.h"
#include "copyfaults.h"
#include "filecopy.h"
#include "ipoddevice.h"
#include "itunesdbwriter.h"
#include "mounttable.h"
#include "musicdb.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora;
using velmora::bench::Arg;

namespace {

// Picks permille of the copies and fails each at one random step.
class TRandomFaults : public TCopyFaults {
public:
    TRandomFaults(int permille, quint32 seed) : FPermille(permille), FRandom(seed) {}

    // Small chunks, so a fault lands in the middle of a file.
    qint64 ChunkBytes() const override { return 1024; }

    int Strike(const TCopyEvent &event) override
    {
        if (event.Step == TCopyStep::Open) {
            RestoreSource();
            FKind = 0;
            if (int(FRandom.bounded(1000)) < FPermille) {
                ++Struck;
                FKind = 1 + int(FRandom.bounded(5));
                FChunk = int(FRandom.bounded(4));
                FChunksRead = 0;
                FSource = event.Source;
            }
            return 0;
        }
        if (FKind == 0)
            return 0;
        const bool read = event.Step == TCopyStep::Read;
        if (read && FChunksRead++ != FChunk)
            return 0;
        switch (FKind) {
        case 1: return event.Step == TCopyStep::Write && FChunksRead > FChunk ? Once(ENOSPC) : 0;
        case 2: return event.Step == TCopyStep::Write && FChunksRead > FChunk ? Once(EIO) : 0;
        case 3: return read ? Once(EIO) : 0;
        case 4: return event.Step == TCopyStep::Finish ? Once(ENOSPC) : 0;
        case 5:
            if (read) {
                // Cut the source short where it is being read; it is whole
                // again by the next copy (a writer that rewrote it).
                QFile file(FSource);
                if (file.open(QIODevice::ReadOnly)) {
                    FKept = file.readAll();
                    struct stat st;
                    ::stat(QFile::encodeName(FSource).constData(), &st);
                    FKeptTimes[0] = st.st_atim;
                    FKeptTimes[1] = st.st_mtim;
                    FKeptPath = FSource;
                    QFile::resize(FSource, event.Offset);
                }
                FKind = 0;
            }
            return 0;
        }
        return 0;
    }

    void RestoreSource()
    {
        if (FKeptPath.isEmpty())
            return;
        QFile file(FKeptPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(FKept);
        file.close();
        ::utimensat(AT_FDCWD, QFile::encodeName(FKeptPath).constData(), FKeptTimes, 0);
        FKeptPath.clear();
    }

    int Struck = 0;

private:
    int Once(int code)
    {
        FKind = 0;
        return code;
    }

    int FPermille;
    QRandomGenerator FRandom;
    int FKind = 0;
    int FChunk = 0;
    int FChunksRead = 0;
    QString FSource;
    QString FKeptPath;
    QByteArray FKept;
    struct timespec FKeptTimes[2] = {};
};

QByteArray SourceBytes(int i, QRandomGenerator &random)
{
    QByteArray bytes(int(512 + random.bounded(6 * 1024)), Qt::Uninitialized);
    for (qsizetype k = 0; k < bytes.size(); ++k)
        bytes[k] = char((i * 131 + k * 7) & 0xff);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int tracks = Arg(args, QStringLiteral("--tracks"), 10000);
    const int permille = Arg(args, QStringLiteral("--permille"), 10);
    const quint32 seed = quint32(Arg(args, QStringLiteral("--seed"), 17));
    const int maxRuns = Arg(args, QStringLiteral("--max-runs"), 50);

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/soak-export-XXXXXX"));
    const QString ipod = work.filePath(QStringLiteral("IPOD"));
    const QString target = work.filePath(QStringLiteral("Music"));
    QDir().mkpath(ipod + QStringLiteral("/iPod_Control/iTunes"));

    std::printf("writing %d tracks...\n", tracks);
    QRandomGenerator random(seed);
    fixtures::TITunesDbWriter library;
    QList<QByteArray> sources;
    for (int i = 0; i < tracks; ++i) {
        const QString folder = QStringLiteral("F%1").arg(i % 50, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("T%1.mp3").arg(i);
        QDir().mkpath(ipod + QStringLiteral("/iPod_Control/Music/") + folder);
        sources << SourceBytes(i, random);
        QFile file(ipod + QStringLiteral("/iPod_Control/Music/") + folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(sources.last()) != sources.last().size())
            return 2;
        fixtures::TDbTrack track;
        track.Id = quint32(i + 1);
        track.Title = QStringLiteral("Track %1").arg(i);
        track.Artist = QStringLiteral("Artist %1").arg(i % 97);
        track.Album = QStringLiteral("Album %1").arg(i % 31);
        track.Size = quint32(sources.last().size());
        track.Location = QStringLiteral(":iPod_Control:Music:") + folder + u':' + name;
        library.Tracks << track;
    }
    {
        QFile db(ipod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        if (!db.open(QIODevice::WriteOnly) || db.write(library.Build()) < 0)
            return 2;
    }

    TMountTableSource volumes({ipod});
    TIpodDevice device(nullptr, nullptr, &volumes);
    if (!device.ScanDrives())
        return 2;
    TIpodMusicDb db(&device);
    if (!db.LoadMediaLibrary(true) || db.Tracks.Count() != tracks)
        return 2;
    db.RetryPauseMs = 0;
    QString folder = target;
    if (!db.PrepareTarget(folder))
        return 2;

    TRandomFaults faults(permille, seed);
    SetCopyFaults(&faults);
    int runs = 0;
    int failedTotal = 0;
    for (;;) {
        ++runs;
        db.ErrorLog.clear();
        const int copied = db.ExportTracks();
        faults.RestoreSource();
        int failed = 0;
        for (int i = 0; i < db.Tracks.Count(); ++i)
            failed += db.Tracks[i].TransferState == 0 ? 1 : 0;
        failedTotal += failed;
        std::printf("run %d: %d copied or present, %d failed\n", runs, copied, failed);
        if (failed == 0 || runs == maxRuns)
            break;
    }
    SetCopyFaults(nullptr);

    // Check every track's file, and that nothing else is in the target.
    int lost = 0, damaged = 0, stray = 0;
    QSet<QString> owned;
    for (int i = 0; i < db.Tracks.Count(); ++i) {
        const TTrackItem &track = db.Tracks[i];
        QFile file(track.LocalPath);
        if (track.LocalPath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            ++lost;
            continue;
        }
        owned.insert(track.LocalPath);
        if (file.readAll() != sources[i])
            ++damaged;
    }
    QDirIterator it(db.TargetFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (!owned.contains(it.next()))
            ++stray;
    // The device is read only: its files are as they were written.
    int deviceChanged = 0;
    for (int i = 0; i < tracks; ++i) {
        QString local = db.Tracks[i].Location;
        local.replace(u':', u'/');
        QFile file(ipod + local);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != sources[i])
            ++deviceChanged;
    }

    std::printf("tracks: %d, copies struck: %d, failed track copies over all runs: %d\n", tracks, faults.Struck,
                failedTotal);
    std::printf("files lost: %d\nfiles damaged: %d\nstray files: %d\ndevice files changed: %d\nruns needed: %d\n", lost,
                damaged, stray, deviceChanged, runs);
    return lost == 0 && damaged == 0 && stray == 0 && deviceChanged == 0 ? 0 : 1;
}
