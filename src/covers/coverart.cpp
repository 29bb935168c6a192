// Covers of tracks: the artwork database of classic iPods, the pictures
// embedded in track files, and the "cover.jpg" of each album folder.
#include "coverart.h"

#include "embeddedcover.h"
#include "filecopy.h"
#include "ipoddevice.h"
#include "musicdb.h"
#include "photodb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <map>

namespace velmora {

Q_DECLARE_LOGGING_CATEGORY(lcArtwork)

const QString TCoverArt::kCoverFileName = QStringLiteral("cover.jpg");

namespace {

const QString kArtworkFolder = QStringLiteral("/iPod_Control/Artwork/");
const QString kArtworkDatabase = QStringLiteral("ArtworkDB");
// Far above the database of the largest iPod; a bigger file is not read.
constexpr qint64 kMaxDatabaseBytes = 256 * 1024 * 1024;
// Cover quality, as for every picture the program encodes.
constexpr int kJpegQuality = 90;

} // namespace

TCoverArt::TCoverArt(TIpodDevice *device) : FDevice(device)
{
    ReadDatabase = [this](QByteArray &file) {
        const QString local = FDevice ? FDevice->MountedFilePath(kArtworkFolder + kArtworkDatabase) : QString();
        if (local.isEmpty())
            return false;
        QFile in(local);
        if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxDatabaseBytes)
            return false;
        file = in.readAll();
        return !file.isEmpty();
    };
    ReadBlock = [this](const QString &fileName, quint32 offset, quint32 size, QByteArray &block) {
        return ReadDeviceBlock(fileName, offset, size, block);
    };
}

QString TCoverArt::AlbumKey(const TTrackItem &track)
{
    return track.Artist + QChar(0x1F) + track.Album;
}

void TCoverArt::LoadDatabase()
{
    if (FLoaded)
        return;
    FLoaded = true;
    QByteArray file;
    if (ReadDatabase && ReadDatabase(file)) {
        try {
            FDb.Parse(file);
        } catch (const std::bad_alloc &) {
            FDb.Entries.clear();
            FDb.AddLog(QStringLiteral("ArtworkDB: damaged"));
        }
    }
}

bool TCoverArt::ReadDeviceBlock(const QString &fileName, quint32 offset, quint32 size, QByteArray &block)
{
    if (!FDevice)
        return false;
    // Each file is looked up on the device once; the lookup checks every
    // folder of the path.
    auto known = FLocalFiles.find(fileName);
    if (known == FLocalFiles.end())
        known = FLocalFiles.insert(fileName, FDevice->MountedFilePath(kArtworkFolder + fileName));
    const QString &local = *known;
    if (local.isEmpty())
        return false;
    if (FFile.fileName() != local || !FFile.isOpen()) {
        FFile.close();
        FFile.setFileName(local);
        if (!FFile.open(QIODevice::ReadOnly))
            return false;
    }
    if (qint64(offset) + size > FFile.size())
        return false;
    block.resize(qsizetype(size));
    const qint64 got = ::pread(FFile.handle(), block.data(), size, offset);
    return got == qint64(size);
}

QString TCoverArt::LocalTrackFile(const TTrackItem &track) const
{
    if (FDevice && !track.Location.isEmpty()) {
        const QString local = FDevice->MountedFilePath(TIpodDevice::DevicePathOf(track.Location));
        if (!local.isEmpty())
            return local;
    }
    // The copy the last export wrote: an iOS track is read there.
    return QFileInfo(track.LocalPath).isFile() ? track.LocalPath : QString();
}

TCover TCoverArt::CoverOf(const TTrackItem &track, bool *damaged)
{
    QMutexLocker lock(&FLock);
    LoadDatabase();
    TCover cover;
    if (damaged)
        *damaged = false;
    if (const TArtworkEntry *entry = FDb.Find(track.ArtworkId, track.DatabaseId)) {
        QByteArray block;
        if (ReadBlock && ReadBlock(entry->Largest.FileName, entry->Largest.Offset, entry->Largest.Size, block))
            cover.Image = TArtworkDb::DecodeThumb(entry->Largest, block);
        if (!cover.IsNull())
            return cover;
        if (damaged)
            *damaged = true;
    }
    const QString local = LocalTrackFile(track);
    if (local.isEmpty())
        return cover;
    const TEmbeddedCover embedded = ReadEmbeddedCover(local);
    if (embedded.IsNull())
        return cover;
    cover.Image = QImage::fromData(embedded.Bytes);
    if (cover.IsNull()) {
        if (damaged)
            *damaged = true;
        return cover;
    }
    if (embedded.IsJpeg)
        cover.Jpeg = embedded.Bytes;
    return cover;
}

int TCoverArt::SaveAlbumCovers(TIpodMusicDb &library)
{
    // Folders in the order the export first wrote to them.
    std::vector<QString> order;
    std::map<QString, std::vector<int>> tracksOf;
    for (int i = 0; i < library.Tracks.Count(); ++i) {
        const TTrackItem &track = library.Tracks[i];
        if (!track.Checked || track.LocalPath.isEmpty() || track.Kind == mkBook)
            continue;
        const QString folder = QFileInfo(track.LocalPath).absolutePath();
        auto &members = tracksOf[folder];
        if (members.empty())
            order.push_back(folder);
        members.push_back(i);
    }
    int saved = 0;
    for (const QString &folder : order) {
        if (library.StopRequested)
            break;
        TCover best;
        bool anyDamaged = false;
        for (int index : tracksOf[folder]) {
            bool damaged = false;
            TCover cover = CoverOf(library.Tracks[index], &damaged);
            anyDamaged = anyDamaged || damaged;
            if (cover.Area() > best.Area())
                best = std::move(cover);
        }
        const QString target = folder + u'/' + kCoverFileName;
        if (best.IsNull()) {
            if (anyDamaged)
                library.AddLog(QStringLiteral("Cover unreadable: ") + folder);
            continue;
        }
        const QByteArray bytes = best.Jpeg.isEmpty() ? TIpodPhotoDb::EncodeJpeg(best.Image, kJpegQuality) : best.Jpeg;
        if (bytes.isEmpty()) {
            library.AddLog(QStringLiteral("Cover not saved: ") + target);
            continue;
        }
        // Written under a hidden name and moved into place when complete, so
        // a cut-off write never leaves a half cover that a later transfer
        // would keep as the user's own; a cover already there, even one made
        // while the transfer runs, is never replaced.
        const int error = WriteFileNoReplace(target, bytes);
        if (error == EEXIST && !SameFileBytes(target, bytes)) {
            library.AddLog(QStringLiteral("Cover kept: ") + target);
            continue;
        }
        if (error != 0 && error != EEXIST) {
            library.AddLog(QStringLiteral("Cover not saved: ") + target);
            continue;
        }
        // Ours now, or this very cover from an earlier transfer.
        ++saved;
    }
    return saved;
}

} // namespace velmora
