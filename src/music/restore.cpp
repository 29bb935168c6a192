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
    RestoreResult = TRestoreResult();
    TRestoreResult &r = RestoreResult;
    r.Ran = true;
    int &added = r.Added, &present = r.Present, &playlists = r.Playlists;
    QString lastTrackError;

    std::unique_ptr<TLibraryHost> host;
    try {
        host = LibraryHostFactory ? LibraryHostFactory() : CreateLibraryHost();
        host->Open();
    } catch (const std::exception &error) {
        AddLog(QStringLiteral("[X]iTunes error: ") + MessageOf(error));
        r.Failure = LibraryName() + QStringLiteral(" could not be reached (") + MessageOf(error)
            + QStringLiteral("), so no track was added to it. ") + LibraryAdvice();
        return 0;
    }

    // A stop request, from the export before or from the user now, ends the
    // restore where it is checked; the result says it stopped.
    auto stopHere = [&] {
        if (!StopRequested && StopAsked && StopAsked())
            StopRequested = true;
        r.Stopped = StopRequested;
        return r.Stopped;
    };

    // Returns early where the restore stops; the summary follows in every case.
    auto restore = [&] {
        // The tracks the library has already (same title, artist and file
        // size); the others are taken in by one import, waited for, and
        // then looked up one by one. An import per file would have the
        // library scan its folders once per track.
        std::vector<int> toAdd;
        for (int i = 0; i < Tracks.Count(); ++i) {
            if (stopHere())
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
                    ++present;
                    continue;
                }
                if (!host->CanAdd(track.LocalPath)) {
                    SetTransferState(track, 2);
                    ++r.Refused;
                    continue;
                }
                toAdd.push_back(i);
            } catch (const std::exception &error) {
                ++r.TrackErrors;
                lastTrackError = MessageOf(error);
                QThread::msleep(kErrorPauseMs);
            }
        }

        if (!toAdd.empty()) {
            QStringList paths;
            for (int i : toAdd)
                paths << Tracks[i].LocalPath;
            const std::unique_ptr<TLibraryHost::TImport> import = host->AddFiles(paths);
            // The import goes on in the library after a stop; only the
            // waiting for it ends.
            while (import && !import->Wait(kImportPollMs))
                if (stopHere())
                    return;
            for (int i : toAdd) {
                if (stopHere())
                    return;
                TTrackItem &track = Tracks[i];
                try {
                    const std::optional<TLibraryTrack> imported = import ? import->TrackOf(track.LocalPath)
                                                                         : std::nullopt;
                    if (!imported) {
                        ++r.NotTaken;
                        continue;
                    }
                    ++added;
                    SetIds(track, imported->Ids);
                    if (track.Rating > 0)
                        host->SetRating(imported->Ids, track.Rating);
                    if (track.PlayCount > 0)
                        host->SetPlayedCount(imported->Ids, track.PlayCount);
                } catch (const std::exception &error) {
                    ++r.TrackErrors;
                    lastTrackError = MessageOf(error);
                    QThread::msleep(kErrorPauseMs);
                }
            }
        }

        if (Playlists.Count() < 2 || stopHere())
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
                if (!host->CreatePlaylist(playlist.Name)) {
                    ++r.PlaylistsFailed;
                    continue;
                }
                target = playlist.Name;
            }
            try {
                for (qint64 id : playlist.TrackIds) {
                    if (stopHere())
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
                ++r.PlaylistsFailed;
                QThread::msleep(kErrorPauseMs);
            }
            ++playlists;
        }
    };

    QString stoppedBy;
    try {
        restore();
    } catch (const std::exception &error) {
        stoppedBy = MessageOf(error);
        QString version;
        try {
            version = host->Version();
        } catch (const std::exception &) {
        }
        AddLog(QStringLiteral("[X]Sync error: ") + stoppedBy + QStringLiteral("\r\n") + QStringLiteral("Ver: ")
               + version);
    }
    AddLog(QStringLiteral("Sync done: %1, %2, %3. Pl: %4\r\n").arg(r.Total()).arg(added).arg(present).arg(playlists));

    // Every way a track or playlist can miss the library, in words.
    const QString name = LibraryName();
    QStringList failures;
    if (!stoppedBy.isEmpty())
        failures << QStringLiteral("The restore into %1 stopped: %2.").arg(name, stoppedBy) + u' ' + LibraryAdvice();
    if (r.Refused > 0)
        failures << QStringLiteral("%1 tracks were not added: they are not inside %2's music folder; choose a "
                                   "folder inside it.")
                        .arg(r.Refused)
                        .arg(name);
    if (r.NotTaken > 0)
        failures << QStringLiteral("%1 did not take in %2 of the copied files (a kind of file it does not play, or "
                                   "its scan failed).")
                        .arg(name)
                        .arg(r.NotTaken);
    if (r.TrackErrors > 0)
        failures << QStringLiteral("%1 tracks could not be added (%2).").arg(r.TrackErrors).arg(lastTrackError)
                + (stoppedBy.isEmpty() ? u' ' + LibraryAdvice() : QString());
    if (r.PlaylistsFailed > 0)
        failures << QStringLiteral("%1 playlists could not be made in %2.").arg(r.PlaylistsFailed).arg(name);
    r.Failure = failures.join(u' ');
    return r.Total();
}

} // namespace velmora
