// Covers of tracks: the artwork database of classic iPods, the pictures
// embedded in track files, and the "cover.jpg" of each album folder.
#include "coverart.h"

#include "embeddedcover.h"
#include "filecopy.h"
#include "ipoddevice.h"
#include "memorystream.h"
#include "musicdb.h"
#include "photodb.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <map>

namespace velmora {

Q_DECLARE_LOGGING_CATEGORY(lcArtwork)

const QString TCoverArt::kCoverFileName = QStringLiteral("cover.jpg");

namespace {

const QString kArtworkFolder = QStringLiteral("/iPod_Control/Artwork/");
const QString kArtworkDatabase = QStringLiteral("ArtworkDB");
// Cover quality, as for every picture the program encodes.
constexpr int kJpegQuality = 90;

} // namespace

TCoverArt::TCoverArt(TIpodDevice *device) : FDevice(device) {}

QString TCoverArt::AlbumKey(const TTrackItem &track)
{
    return track.Artist + QChar(0x1F) + track.Album;
}

void TCoverArt::LoadDatabase()
{
    if (FLoaded)
        return;
    FLoaded = true;
    const QString local = FDevice ? FDevice->MountedFilePath(kArtworkFolder + kArtworkDatabase) : QString();
    if (local.isEmpty())
        return;
    try {
        TMemoryStream file;
        if (file.LoadFile(local))
            FDb.Parse(file.Bytes());
    } catch (const std::bad_alloc &) {
        FDb.Entries.clear();
        FDb.AddLog(QStringLiteral("ArtworkDB: damaged"));
    }
}

bool TCoverArt::ReadBlock(const QString &fileName, quint32 offset, quint32 size, QByteArray &block)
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
    if (!FFile.IsOpen() || FFile.Path() != local) {
        FFile.Close();
        if (!FFile.Open(local))
            return false;
    }
    if (qint64(offset) + size > FFile.Size())
        return false;
    block.resize(qsizetype(size));
    return FFile.ReadAt(offset, block.data(), size);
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

TCover TCoverArt::ArtworkCover(const TArtworkEntry &entry)
{
    TCover cover;
    QByteArray block;
    if (ReadBlock(entry.Largest.FileName, entry.Largest.Offset, entry.Largest.Size, block))
        cover.Image = TArtworkDb::DecodeThumb(entry.Largest, block);
    return cover;
}

TEmbeddedCover TCoverArt::EmbeddedCoverOf(const TTrackItem &track) const
{
    const QString local = LocalTrackFile(track);
    return local.isEmpty() ? TEmbeddedCover() : ReadEmbeddedCover(local);
}

namespace {

TCover Decoded(const TEmbeddedCover &embedded)
{
    TCover cover;
    cover.Image = QImage::fromData(embedded.Bytes);
    if (!cover.IsNull() && embedded.IsJpeg)
        cover.Jpeg = embedded.Bytes;
    return cover;
}

} // namespace

TCover TCoverArt::CoverOf(const TTrackItem &track, bool *damaged)
{
    QMutexLocker lock(&FLock);
    LoadDatabase();
    if (damaged)
        *damaged = false;
    if (const TArtworkEntry *entry = FDb.Find(track.ArtworkId, track.DatabaseId)) {
        TCover cover = ArtworkCover(*entry);
        if (!cover.IsNull())
            return cover;
        if (damaged)
            *damaged = true;
    }
    const TEmbeddedCover embedded = EmbeddedCoverOf(track);
    if (embedded.IsNull())
        return {};
    TCover cover = Decoded(embedded);
    if (cover.IsNull() && damaged)
        *damaged = true;
    return cover;
}

TCover TCoverArt::AlbumCover(const TIpodMusicDb &library, const std::vector<int> &tracks, bool &damaged)
{
    // The cover each track would show, without decoding them all: an
    // embedded picture's size is known from its header, an artwork entry's
    // picture is at most its stored width by height (its padding is cut
    // off when decoded). The largest is decoded first; one that turns out
    // smaller goes back among the others with its true size. The result is
    // what comparing every track's decoded cover gives: the largest, the
    // earliest track's on a tie.
    struct TCandidate {
        qint64 Area = 0;      // exact, or for artwork not yet decoded its bound
        int Order = 0;        // of the first track that shows it
        const TArtworkEntry *Entry = nullptr; // artwork not decoded yet
        std::vector<int> Showing; // orders of the tracks that name the entry
        TCover Artwork;
        TEmbeddedCover Embedded;
    };
    QMutexLocker lock(&FLock);
    LoadDatabase();
    damaged = false;
    std::vector<TCandidate> candidates;
    auto addEmbedded = [&](int order) {
        TEmbeddedCover embedded = EmbeddedCoverOf(library.Tracks[tracks[size_t(order)]]);
        if (embedded.IsNull())
            return;
        TCandidate candidate;
        candidate.Area = qint64(embedded.Size.width()) * embedded.Size.height();
        candidate.Order = order;
        candidate.Embedded = std::move(embedded);
        candidates.push_back(std::move(candidate));
    };
    for (int order = 0; order < int(tracks.size()); ++order) {
        const TTrackItem &track = library.Tracks[tracks[size_t(order)]];
        const TArtworkEntry *entry = FDb.Find(track.ArtworkId, track.DatabaseId);
        if (!entry) {
            addEmbedded(order);
            continue;
        }
        // Tracks of an album mostly share one entry: its block is read once.
        auto seen = std::find_if(candidates.begin(), candidates.end(),
                                 [entry](const TCandidate &candidate) { return candidate.Entry == entry; });
        if (seen != candidates.end()) {
            seen->Showing.push_back(order);
            continue;
        }
        TCandidate candidate;
        candidate.Area = qint64(entry->Largest.Width) * entry->Largest.Height;
        candidate.Order = order;
        candidate.Entry = entry;
        candidate.Showing = {order};
        candidates.push_back(std::move(candidate));
    }
    while (!candidates.empty()) {
        const auto top = std::min_element(candidates.begin(), candidates.end(), [](const TCandidate &a, const TCandidate &b) {
            return a.Area != b.Area ? a.Area > b.Area : a.Order < b.Order;
        });
        if (top->Entry) {
            TCover artwork = ArtworkCover(*top->Entry);
            top->Entry = nullptr;
            if (!artwork.IsNull()) {
                top->Area = artwork.Area();
                top->Artwork = std::move(artwork);
                continue;
            }
            // Unreadable: each track that names it shows its embedded
            // picture instead.
            damaged = true;
            const std::vector<int> showing = std::move(top->Showing);
            candidates.erase(top);
            for (int order : showing)
                addEmbedded(order);
            continue;
        }
        if (!top->Artwork.IsNull())
            return std::move(top->Artwork);
        // An embedded JPEG is saved as stored: no need to decode it.
        TCover cover;
        if (top->Embedded.IsJpeg)
            cover.Jpeg = std::move(top->Embedded.Bytes);
        else
            cover = Decoded(top->Embedded);
        if (!cover.Jpeg.isEmpty() || !cover.IsNull())
            return cover;
        damaged = true;
        candidates.erase(top);
    }
    return {};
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
        bool anyDamaged = false;
        const TCover best = AlbumCover(library, tracksOf[folder], anyDamaged);
        const QString target = folder + u'/' + kCoverFileName;
        if (best.IsNull() && best.Jpeg.isEmpty()) {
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
