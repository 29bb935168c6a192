#pragma once

#include <QByteArray>
#include <unordered_map>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class TIpodDevice;
class TLibraryHost;

// Media kind of a track; the browser shows each under its own category.
enum TMediaKind : quint8 {
    mkMusic = 0,
    mkMovie = 1,
    mkBook = 2,
    mkTone = 3,
    mkVoiceMemo = 4,
};

struct TTrackItem {
    bool Checked = true;
    QString LocalPath;       // file written for this track by the last export
    quint8 Rating = 0;       // 0..100
    qint64 TrackId = 0;      // id playlists refer to
    qint64 Size = 0;         // bytes
    qint32 DurationMs = 0;
    qint32 PlayCount = 0;
    QString Location;        // on the device, in the form its source gives
    QString Title;
    QString Artist;
    QString Album;
    QString Genre;
    QString TimeText;
    QString SizeText;
    qint32 ITunesSourceId = -1;  // -1: not in the computer's library
    qint32 ITunesPlaylistId = 0;
    qint32 ITunesTrackId = 0;
    qint32 ITunesDatabaseId = 0;
    TMediaKind Kind = mkMusic;
    qint32 TransferState = -1;   // -1 untouched, 0 failed, 1 copied, 2 book or not added
    // Ties the track to its cover in the device's artwork database: the
    // image id of the cover's record (0 none), else the database id that
    // the record names as its song.
    quint32 ArtworkId = 0;
    quint64 DatabaseId = 0;
};

// A track's transfer mark is written by the copy thread while the track
// list paints it on the UI thread: both go through these.
inline void SetTransferState(TTrackItem &track, qint32 state)
{
    std::atomic_ref<qint32>(track.TransferState).store(state, std::memory_order_relaxed);
}
inline qint32 TransferStateOf(const TTrackItem &track)
{
    return std::atomic_ref<qint32>(const_cast<qint32 &>(track.TransferState)).load(std::memory_order_relaxed);
}

// The tracks in the order the readers added them, with the totals of the
// checked ones kept in step with the marks.
class TTrackList {
public:
    int Count() const { return int(FItems.size()); }
    TTrackItem &GetItem(int index) { return FItems[size_t(index)]; }
    const TTrackItem &GetItem(int index) const { return FItems[size_t(index)]; }
    TTrackItem &operator[](int index) { return GetItem(index); }
    const TTrackItem &operator[](int index) const { return GetItem(index); }
    // Appends an item; it is not counted as checked until the reader says so.
    TTrackItem &Add();
    void Clear();
    void Reserve(int count) { FItems.reserve(size_t(count)); }
    void CheckItem(int index);
    void UncheckItem(int index);
    // The index of the first track with this id, or -1; an index, so a
    // playlist of many members needs no scan of all tracks per member.
    int IndexOfTrackId(qint64 trackId) const;

    qint32 CheckedCount = 0;
    qint64 CheckedSize = 0;

private:
    std::vector<TTrackItem> FItems;
    mutable std::unordered_map<qint64, int> FIdIndex;
    mutable int FIndexedCount = 0;
};

struct TPlayListItem {
    qint64 Id = 0;
    qint32 TrackCount = 0;
    QString Name;
    std::vector<qint64> TrackIds;
    bool Smart = false;
    bool VoiceMemos = false;

    qint64 GetTrackId(int index) const { return TrackIds[size_t(index)]; }
};

class TPlayLists {
public:
    int Count() const { return int(FItems.size()); }
    TPlayListItem &GetItem(int index) { return FItems[size_t(index)]; }
    const TPlayListItem &GetItem(int index) const { return FItems[size_t(index)]; }
    TPlayListItem &Add();
    TPlayListItem &Insert(int index);
    void Clear() { FItems.clear(); }

private:
    std::vector<TPlayListItem> FItems;
};

// The music library of the connected device.
class TIpodMusicDb {
public:
    explicit TIpodMusicDb(TIpodDevice *device);
    TIpodMusicDb(const TIpodMusicDb &) = delete;
    TIpodMusicDb &operator=(const TIpodMusicDb &) = delete;

    QString ErrorLog;
    TTrackList Tracks;
    TPlayLists Playlists;
    qint64 TotalSize = 0;
    QString TargetFolder;
    quint8 NamingScheme = 1;
    bool StopRequested = false;
    TIpodDevice *Device = nullptr;
    bool WantBooksPlist = false;
    bool WantRingtonesPlist = false;
    std::function<void(const QString &)> OnProgress;
    bool HasMasterPlaylist = true;

    void AddLog(const QString &text);
    void CheckItem(int index) { Tracks.CheckItem(index); }
    void UncheckItem(int index) { Tracks.UncheckItem(index); }
    bool LoadMediaLibrary(bool preferSqlite);

    // ---- the SQLite libraries of iOS devices and later iPods ----
    // MediaLibrary.sqlitedb first, else the set in "iTunes Library.itlp".
    // Throws when a database cannot be read; the loading order catches it.
    bool LoadSqliteLibrary();
    void LogSqliteFailure(const QString &failure);
    // Each reader takes the local file of one database: a copy of our own
    // for an iOS device, the device's own file on a mounted iPod (read in
    // place, never written). They throw TSqliteError on any database fault.
    int ReadMediaLibrary(const QString &file);
    int ReadLibraryItdb(const QString &file);
    bool ReadLocationsItdb(const QString &file);
    bool ReadDynamicItdb(const QString &file);

    // ---- ringtones, books and voice memos ----
    void ReadRingtones();
    void ReadBooks(bool purchased);
    int ReadVoiceMemos();
    // The XML property lists as the device layer hands them over.
    void ReadRingtonesList(const QString &xmlFile);
    void ReadBooksList(const QString &xmlFile);
    static QString VoiceMemoTitle(const QString &name);

    // ---- the binary iTunesDB ----
    bool ReadITunesDb();
    // Reads a whole iTunesDB (or iTunesCDB when compressed) held in memory.
    bool ParseITunesDb(QByteArray &stream, bool compressed);

    // ---- export into a local folder ----
    // Checks the folder (and creates it); on success it ends with '/' and
    // becomes TargetFolder, on failure it holds the message to show.
    bool PrepareTarget(QString &folder);
    // The music folder of the user's library, or empty.
    QString DefaultMusicFolder();
    // Copies every checked track into TargetFolder; returns how many were
    // copied or found there already.
    int ExportTracks();
    // What the last export did with the checked tracks it reached.
    struct TExportCounts {
        int Copied = 0;        // written now
        int AlreadyThere = 0;  // the same file was there already
        int Failed = 0;
    };
    TExportCounts ExportCounts;
    // The counts of the last export, and of the restore when one ran, as
    // one line for the user.
    QString ExportCountsLine() const;
    // The local name (without extension) for a track under a scheme; empty
    // when scheme 0 cannot create its folders.
    QString BuildTargetName(int index, int scheme);
    static QString SafeNamePart(const QString &value, const QString &suffix);
    bool PackBookFolder(const QString &folder, const QString &base, const QString &extension);
    static QString BookExtension(const QString &location);
    // Pause before the one retry of a copy that failed with an I/O error.
    int RetryPauseMs = 3000;
    // Seams of the copy step, for tests; empty: the device's
    // CopyFileUnique and a sleep of the thread.
    std::function<int(const QString &location, QString &name, qint64 size)> CopyTrackFile;
    std::function<void(int ms)> Pause;

    // ---- playlists as files beside an export ----
    enum TPlaylistFormat : quint8 { pfM3u8 = 1, pfXspf = 2 };
    // Formats the transfer writes after the copy (pfM3u8 | pfXspf); 0 none.
    quint8 PlaylistFormats = 0;
    // Whether the transfer saves each album folder's cover.jpg after the
    // copy (the covers layer writes them); only scheme 0 makes album folders.
    bool SaveAlbumCovers = false;
    // Where they go: TargetFolder + "Playlists/".
    QString PlaylistFolder() const;
    // Writes each plain playlist with members the last export copied, or
    // found already copied, as a file of each format; smart and empty
    // playlists are left out. Returns how many files are there now.
    int WritePlaylistFiles(quint8 formats);
    // Playlist files the last WritePlaylistFiles could not write (reset by
    // ExportTracks too, so a transfer shows only its own).
    int PlaylistFilesFailed = 0;

    // ---- the computer's music library ----
    // Adds the copied tracks (with rating and play count) and the playlists
    // to the music library; returns how many tracks are in it now.
    int RestoreToITunes();
    // Makes the library host; the platform's own when empty.
    std::function<std::unique_ptr<TLibraryHost>()> LibraryHostFactory;
    // Asked by the restore, which reports no progress, between its steps and
    // while the library scans the new files (which can take minutes): true
    // is a stop request. Empty: only StopRequested counts.
    std::function<bool()> StopAsked;
    // What the last restore did, and why it failed when it did.
    struct TRestoreResult {
        bool Ran = false;       // a restore was asked for
        int Added = 0;
        int Present = 0;        // there already
        // Tracks in the library now.
        int Total() const { return Added + Present; }
        int Playlists = 0;      // playlists written
        int Refused = 0;        // files the library cannot take in (outside its folder)
        int NotTaken = 0;       // files its scan did not turn into tracks
        int TrackErrors = 0;    // tracks the library failed on
        int PlaylistsFailed = 0; // playlists not created or not filled
        bool Stopped = false;   // ended by a stop request
        // Why the restore failed, in words for the user, with what to
        // check; empty when every track and playlist reached the library.
        QString Failure;
        bool Failed() const { return !Failure.isEmpty(); }
    };
    TRestoreResult RestoreResult;

    static QString FormatDuration(quint32 ms);
    static TMediaKind KindOfExtension(const QString &extension);
    static QString FormatSizeText(qint64 bytes);
    // The kind of a device location, from its extension.
    static TMediaKind KindOfLocation(const QString &location);

private:
    // Completes an item read from a property list or the recordings folder:
    // its size from the device, the totals.
    void CountExtraItem(TTrackItem &track);
};

// The library of the music browser while it lives; the copy thread works on it.
extern TIpodMusicDb *CurrentMusicDb;

// Inflates the zlib body of an iTunesCDB in place: the header stays as
// stored and the body after it is replaced by the inflated bytes. Throws
// std::runtime_error on a damaged body.
void InflateCompressedDb(QByteArray &stream);

} // namespace velmora
