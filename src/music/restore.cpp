// Adding the copied tracks, their ratings and play counts, and the device's
// playlists to the computer's music library.
#include "musicdb.h"

#include "ipoddevice.h"
#include "libraryhost.h"

#include <QThread>

namespace velmora {

namespace {
// How often an import is asked whether it has finished.
constexpr unsigned long kImportPollMs = 200;
// Pause after a track or playlist the library failed on.
constexpr unsigned long kErrorPauseMs = 100;

QString MessageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

void SetIds(TTrackItem &track, const TLibraryIds &ids)
{
    track.ITunesSourceId = ids.Source;
    track.ITunesPlaylistId = ids.Playlist;
    track.ITunesTrackId = ids.Track;
    track.ITunesDatabaseId = ids.Database;
}
} // namespace

int TIpodMusicDb::RestoreToITunes()
{
    AddLog(QStringLiteral("Sync begin..."));
    int total = 0, added = 0, present = 0, playlists = 0;

    std::unique_ptr<TLibraryHost> host;
    try {
        host = LibraryHostFactory ? LibraryHostFactory() : CreateLibraryHost();
        host->Open();
    } catch (const std::exception &error) {
        AddLog(QStringLiteral("[X]iTunes error: ") + MessageOf(error));
        return 0;
    }

    // Returns early where the restore stops; the summary follows in every case.
    auto restore = [&] {
        for (int i = 0; i < Tracks.Count(); ++i) {
            if (StopRequested)
                return;
            TTrackItem &track = Tracks[i];
            if (!track.Checked || track.TransferState != 1)
                continue;
            try {
                const std::optional<TLibraryTrack> existing = host->TrackByName(track.Title);
                if (existing && existing->IsFileTrack && !existing->Location.isEmpty()
                    && existing->Artist.compare(track.Artist, Qt::CaseInsensitive) == 0
                    && TIpodDevice::LocalFileSize(existing->Location) == track.Size) {
                    SetIds(track, existing->Ids);
                    ++total;
                    ++present;
                    continue;
                }
                std::unique_ptr<TLibraryHost::TAddOperation> operation = host->AddFile(track.LocalPath);
                if (!operation) {
                    QThread::msleep(kErrorPauseMs);
                    track.TransferState = 2;
                    continue;
                }
                while (operation->InProgress())
                    QThread::msleep(kImportPollMs);
                const std::optional<TLibraryTrack> imported = operation->FirstTrack();
                if (!imported)
                    continue;
                ++total;
                ++added;
                SetIds(track, imported->Ids);
                if (track.Rating > 0)
                    host->SetRating(imported->Ids, track.Rating);
                if (track.PlayCount > 0)
                    host->SetPlayedCount(imported->Ids, track.PlayCount);
            } catch (const std::exception &) {
                QThread::msleep(kErrorPauseMs);
            }
        }

        if (Playlists.Count() < 2)
            return;
        if (StopRequested)
            return;
        const int libraryCount = host->PlaylistCount();
        for (int p = 1; p < Playlists.Count(); ++p) {
            const TPlayListItem &playlist = Playlists.GetItem(p);
            if (playlist.Smart)
                continue;
            // An existing plain playlist of that name (in any letter case)
            // takes the tracks; folders and smart playlists are passed over.
            QString target;
            for (int k = 1; k <= libraryCount; ++k) {
                const TLibraryPlaylist candidate = host->PlaylistItem(k);
                if (!candidate.IsUserPlaylist || candidate.Name.compare(playlist.Name, Qt::CaseInsensitive) != 0)
                    continue;
                if (candidate.IsFolder || candidate.Smart)
                    continue;
                target = candidate.Name;
                break;
            }
            if (target.isNull()) {
                if (!host->CreatePlaylist(playlist.Name))
                    continue;
                target = playlist.Name;
            }
            try {
                for (qint64 id : playlist.TrackIds) {
                    if (StopRequested)
                        return;
                    const int index = Tracks.IndexOfTrackId(id);
                    if (index < 0)
                        continue;
                    const TTrackItem &track = Tracks[index];
                    if (!track.Checked || track.ITunesSourceId == -1)
                        continue;
                    if (host->PlaylistHasTrackNamed(target, track.Title))
                        continue;
                    host->AddTrackToPlaylist(target, TLibraryIds{track.ITunesSourceId, track.ITunesPlaylistId,
                                                                 track.ITunesTrackId, track.ITunesDatabaseId});
                }
            } catch (const std::exception &) {
                QThread::msleep(kErrorPauseMs);
            }
            ++playlists;
        }
    };

    try {
        restore();
    } catch (const std::exception &error) {
        QString version;
        try {
            version = host->Version();
        } catch (const std::exception &) {
        }
        AddLog(QStringLiteral("[X]Sync error: ") + MessageOf(error) + QStringLiteral("\r\n") + QStringLiteral("Ver: ")
               + version);
    }
    AddLog(QStringLiteral("Sync done: %1, %2, %3. Pl: %4\r\n").arg(total).arg(added).arg(present).arg(playlists));
    return total;
}

} // namespace velmora
