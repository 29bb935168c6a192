// Readers of the SQLite music libraries: "MediaLibrary.sqlitedb" of iOS
// devices, and the older set in "iTunes Library.itlp" (Library.itdb with
// tracks and playlists, Locations.itdb with paths and sizes, Dynamic.itdb
// with ratings and play counts) that iOS devices and the later iPod nano
// models keep. Each reader walks its rows once with a forward cursor and
// keeps nothing but small lookup tables.
#include "musicdb.h"

#include "durationtexts.h"
#include "ipoddevice.h"
#include "sqlitedb.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace velmora {

namespace {

// Database files and their folder.
const QString kMediaLibrary = QStringLiteral("MediaLibrary.sqlitedb");
const QString kWalSuffix = QStringLiteral("-wal");
const QString kShmSuffix = QStringLiteral("-shm");
const QString kLibraryItdb = QStringLiteral("Library.itdb");
const QString kLocationsItdb = QStringLiteral("Locations.itdb");
const QString kDynamicItdb = QStringLiteral("Dynamic.itdb");

// The statements of MediaLibrary.sqlitedb.
constexpr std::string_view kGenreMapSql = "SELECT genre_id,genre FROM genre";
constexpr std::string_view kAlbumMapSql = "SELECT album_pid,album FROM album";
constexpr std::string_view kBaseLocationMapSql = "SELECT base_location_id,path FROM base_location";
constexpr std::string_view kArtistMapSql = "SELECT item_artist_pid,item_artist FROM item_artist";
constexpr std::string_view kItemSql =
    "SELECT item.item_pid,item.item_artist_pid,item.album_pid,item.genre_id,item.base_location_id,"
    "item_extra.title,item_extra.location,item_extra.file_size,item_extra.total_time_ms,"
    "item_stats.play_count_user,item_stats.user_rating FROM item,item_extra,item_stats "
    "WHERE item.item_pid=item_extra.item_pid AND item.item_pid=item_stats.item_pid";
constexpr std::string_view kPrimaryContainerSql = "SELECT primary_container_pid FROM db_info";
constexpr std::string_view kContainerSql =
    "SELECT container_pid,distinguished_kind,name,smart_is_dynamic,smart_is_filtered,smart_limit_kind "
    "FROM container";
constexpr std::string_view kContainerItemsSql = "SELECT container_pid,item_pid_data FROM container_items";

// Columns of the item statement, in its order.
enum TItemColumn {
    icItemPid,
    icArtistPid,
    icAlbumPid,
    icGenreId,
    icBaseLocationId,
    icTitle,
    icLocation,
    icFileSize,
    icTotalTimeMs,
    icPlayCount,
    icUserRating,
};
// Columns of the container statement.
enum TContainerColumn { ccPid, ccDistinguishedKind, ccName, ccSmartDynamic, ccSmartFiltered, ccSmartLimitKind };

// The playlist the device keeps its voice recordings in.
constexpr qint64 kVoiceMemosKind = 17;
// item_pid_data: the member pids one after another, 8 bytes little-endian each.
constexpr int kPidBytes = 8;

// The statements of the .itlp set.
constexpr std::string_view kGenreListSql = "SELECT genre FROM genre_map";
constexpr std::string_view kLibraryItemSql = "SELECT * FROM item";
constexpr std::string_view kLibraryContainerSql = "SELECT * FROM container";
// The playlist's pid is bound, never written into the statement.
constexpr std::string_view kMembersSql = "SELECT item_pid FROM item_to_container WHERE container_pid=?1";
constexpr std::string_view kBaseLocationsSql = "SELECT * FROM base_location";
constexpr std::string_view kLocationsSql = "SELECT * FROM location";
constexpr std::string_view kItemStatsSql = "SELECT * FROM item_stats";

const QString kUnknownName = QStringLiteral("Unknown");

// Text of column 0 to text of column 1. Keys are compared as texts; most
// are integers, so those whose text is the plain decimal form of an integer
// are kept by number, which saves a text conversion per lookup and gives
// the same matches. A key met twice is an error of the database: the reader
// fails rather than pick one.
class TKeyValueMap {
public:
    void Insert(const TSqliteStatement &rows, int keyColumn, int valueColumn, std::string_view sql)
    {
        qint64 number = 0;
        bool inserted = false;
        if (AsNumber(rows, keyColumn, number)) {
            inserted = FByNumber.try_emplace(number, rows.Text(valueColumn)).second;
        } else {
            const QString key = rows.Text(keyColumn);
            inserted = !FByText.contains(key);
            if (inserted)
                FByText.insert(key, rows.Text(valueColumn));
        }
        if (!inserted)
            throw TSqliteError("key " + rows.Text(keyColumn).toStdString() + " twice in: " + std::string(sql), 0);
    }

    // The value for the key in a column of the current row; empty text when
    // the key is missing.
    QString Lookup(const TSqliteStatement &rows, int column) const
    {
        qint64 number = 0;
        if (AsNumber(rows, column, number)) {
            const auto found = FByNumber.find(number);
            return found == FByNumber.end() ? QString() : found->second;
        }
        const auto found = FByText.constFind(rows.Text(column));
        return found == FByText.cend() ? QString() : *found;
    }

private:
    // The integer whose decimal text the value's text is, if there is one.
    static bool AsNumber(const TSqliteStatement &rows, int column, qint64 &number)
    {
        switch (rows.Type(column)) {
        case TSqliteType::Integer:
            number = rows.Int64(column);
            return true;
        case TSqliteType::Text: {
            const QString text = rows.Text(column);
            bool ok = false;
            number = text.toLongLong(&ok);
            return ok && QString::number(number) == text;
        }
        default:
            return false;
        }
    }

    std::unordered_map<qint64, QString> FByNumber;
    QHash<QString, QString> FByText;
};

TKeyValueMap LoadKeyValueMap(const TSqliteDb &db, std::string_view sql)
{
    TKeyValueMap map;
    TSqliteStatement rows(db, sql);
    while (rows.Step())
        map.Insert(rows, 0, 1, sql);
    return map;
}

// The first row's value of a one-column statement; none without a row.
std::optional<qint64> FirstValue(const TSqliteDb &db, std::string_view sql)
{
    TSqliteStatement rows(db, sql);
    if (!rows.Step())
        return std::nullopt;
    return rows.Int64(0);
}

// base + "/" + a location's UTF-8 text. Device locations are ASCII: those
// are widened into one new string; anything else is decoded as usual.
QString JoinLocation(const QString &base, std::string_view location)
{
    const bool ascii = std::all_of(location.begin(), location.end(), [](char c) { return quint8(c) < 0x80; });
    if (!ascii)
        return base + u'/' + QString::fromUtf8(location.data(), qsizetype(location.size()));
    QString joined(base.size() + 1 + qsizetype(location.size()), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(joined.data());
    out = std::copy_n(reinterpret_cast<const char16_t *>(base.constData()), base.size(), out);
    *out++ = u'/';
    for (const char c : location)
        *out++ = char16_t(quint8(c));
    return joined;
}

// Local copies of an iOS device's files are ours and go when the reader is
// done, whichever way it ends. A mounted iPod's own files stay.
class TLocalCopies {
public:
    explicit TLocalCopies(bool own) : FOwn(own) {}
    ~TLocalCopies()
    {
        if (FOwn)
            for (const QString &path : FPaths)
                QFile::remove(path);
    }
    TLocalCopies(const TLocalCopies &) = delete;
    TLocalCopies &operator=(const TLocalCopies &) = delete;
    void Add(const QString &path)
    {
        if (!path.isEmpty())
            FPaths << path;
    }

private:
    bool FOwn;
    QStringList FPaths;
};

} // namespace

// A database on a mounted iPod is read where it lies, read-only and
// immutable (SQLite then writes nothing beside it), or through a private
// copy when its "-wal" holds rows. A local copy is ours.
static TSqliteDb OpenLibraryDatabase(TIpodDevice *device, const QString &file)
{
    if (device)
        return device->OpenDeviceDatabase(file);
    return TSqliteDb::OpenLocal(file);
}

int TIpodMusicDb::ReadMediaLibrary(const QString &file)
{
    HasMasterPlaylist = false;
    const TSqliteDb db = OpenLibraryDatabase(Device, file);
    const TKeyValueMap genres = LoadKeyValueMap(db, kGenreMapSql);
    const TKeyValueMap albums = LoadKeyValueMap(db, kAlbumMapSql);
    const TKeyValueMap baseFolders = LoadKeyValueMap(db, kBaseLocationMapSql);
    const TKeyValueMap artists = LoadKeyValueMap(db, kArtistMapSql);

    int added = 0;
    TDurationTexts durations;
    TSqliteStatement items(db, kItemSql);
    while (items.Step()) {
        const std::string_view location = items.Utf8(icLocation);
        if (location.empty())
            continue;
        TTrackItem &track = Tracks.Add();
        track.TrackId = items.Int64(icItemPid);
        track.Artist = artists.Lookup(items, icArtistPid);
        track.Album = albums.Lookup(items, icAlbumPid);
        track.Genre = genres.Lookup(items, icGenreId);
        track.Title = items.Text(icTitle);
        // The location's own extension: the "/" in between keeps the base
        // folder out of it.
        track.Location = JoinLocation(baseFolders.Lookup(items, icBaseLocationId), location);
        track.Kind = KindOfLocation(track.Location);
        track.Size = items.Int64(icFileSize);
        TotalSize += track.Size;
        track.SizeText = FormatSizeText(track.Size);
        track.DurationMs = qint32(items.Int64(icTotalTimeMs));
        track.TimeText = durations.Get(quint32(track.DurationMs));
        track.PlayCount = qint32(items.Int64(icPlayCount));
        track.Rating = quint8(items.Int64(icUserRating) & 0xff);
        if (track.Kind == mkBook)
            WantBooksPlist = false;
        else if (track.Kind == mkTone)
            WantRingtonesPlist = false;
        ++Tracks.CheckedCount;
        Tracks.CheckedSize += track.Size;
        ++added;
    }

    Playlists.Clear();
    const std::optional<qint64> masterId = FirstValue(db, kPrimaryContainerSql);
    TSqliteStatement containers(db, kContainerSql);
    while (containers.Step()) {
        const qint64 pid = containers.Int64(ccPid);
        const bool master = masterId && pid == *masterId;
        TPlayListItem &playlist = master ? Playlists.Insert(0) : Playlists.Add();
        if (master)
            HasMasterPlaylist = true;
        playlist.VoiceMemos = containers.Int64(ccDistinguishedKind) == kVoiceMemosKind;
        playlist.Id = pid;
        playlist.Name = containers.IsNull(ccName) ? kUnknownName : containers.Text(ccName);
        playlist.Smart = containers.Int64(ccSmartDynamic) != 0 || containers.Int64(ccSmartFiltered) != 0
            || containers.Int64(ccSmartLimitKind) != 0;
    }

    if (Playlists.Count() >= 2) {
        // The first playlist with a pid in search order takes its members;
        // the master playlist, when it leads the list, takes none.
        std::unordered_map<qint64, int> byId;
        for (int i = HasMasterPlaylist ? 1 : 0; i < Playlists.Count(); ++i)
            byId.try_emplace(Playlists.GetItem(i).Id, i);
        TSqliteStatement members(db, kContainerItemsSql);
        while (members.Step()) {
            const auto found = byId.find(members.Int64(0));
            if (found == byId.end())
                continue;
            TPlayListItem &playlist = Playlists.GetItem(found->second);
            const QByteArray data = members.Blob(1);
            const char *bytes = data.constData();
            for (qsizetype at = 0; at + kPidBytes <= data.size(); at += kPidBytes) {
                playlist.TrackIds.push_back(qFromLittleEndian<qint64>(bytes + at));
                ++playlist.TrackCount;
            }
        }
    }
    return added;
}

int TIpodMusicDb::ReadLibraryItdb(const QString &file)
{
    const TSqliteDb db = OpenLibraryDatabase(Device, file);
    // Entry 0 is no genre; genre_id k names the k-th row.
    QStringList genres{QString()};
    {
        TSqliteStatement rows(db, kGenreListSql);
        while (rows.Step())
            genres << rows.Text(0);
    }

    int added = 0;
    {
        TDurationTexts durations;
        TSqliteStatement items(db, kLibraryItemSql);
        const int pid = items.ColumnIndex("pid");
        const int title = items.ColumnIndex("title");
        const int artist = items.ColumnIndex("artist");
        const int album = items.ColumnIndex("album");
        const int duration = items.ColumnIndex("total_time_ms");
        const int genreId = items.ColumnIndex("genre_id");
        while (items.Step()) {
            TTrackItem &track = Tracks.Add();
            track.TrackId = items.Int64(pid);
            track.Title = items.Text(title);
            track.Artist = items.Text(artist);
            track.Album = items.Text(album);
            track.DurationMs = qint32(items.Int64(duration));
            const qint64 genre = items.Int64(genreId);
            // An id past the list names no genre.
            if (genre > 0 && genre < genres.size())
                track.Genre = genres.at(qsizetype(genre));
            track.TimeText = durations.Get(quint32(track.DurationMs));
            ++added;
        }
    }

    Playlists.Clear();
    const std::optional<qint64> masterId = FirstValue(db, kPrimaryContainerSql);
    {
        TSqliteStatement containers(db, kLibraryContainerSql);
        const int pidColumn = containers.ColumnIndex("pid");
        const int nameColumn = containers.ColumnIndex("name");
        const int kindsColumn = containers.ColumnIndex("media_kinds");
        while (containers.Step()) {
            const qint64 pid = containers.Int64(pidColumn);
            TPlayListItem &playlist = masterId && pid == *masterId ? Playlists.Insert(0) : Playlists.Add();
            playlist.Id = pid;
            playlist.Name = containers.IsNull(nameColumn) ? kUnknownName : containers.Text(nameColumn);
            playlist.Smart = containers.Int64(kindsColumn) == 0;
        }
    }

    // Playlist 0 is the library itself and gets no members.
    if (Playlists.Count() > 1) {
        TSqliteStatement members(db, kMembersSql);
        for (int i = 1; i < Playlists.Count(); ++i) {
            TPlayListItem &playlist = Playlists.GetItem(i);
            members.Reset();
            members.BindInt64(1, playlist.Id);
            while (members.Step()) {
                playlist.TrackIds.push_back(members.Int64(0));
                ++playlist.TrackCount;
            }
        }
    }
    return added;
}

bool TIpodMusicDb::ReadLocationsItdb(const QString &file)
{
    const TSqliteDb db = OpenLibraryDatabase(Device, file);
    // Base folders by id; the first row of an id wins.
    std::unordered_map<qint32, QString> baseFolders;
    {
        TSqliteStatement rows(db, kBaseLocationsSql);
        const int id = rows.ColumnIndex("id");
        const int path = rows.ColumnIndex("path");
        while (rows.Step())
            if (!rows.IsNull(path))
                baseFolders.try_emplace(qint32(rows.Int64(id)), rows.Text(path));
    }

    // A track given a location twice is counted once, with its last size.
    std::vector<bool> counted(size_t(Tracks.Count()), false);
    TSqliteStatement rows(db, kLocationsSql);
    const int itemPid = rows.ColumnIndex("item_pid");
    const int fileSize = rows.ColumnIndex("file_size");
    const int baseId = rows.ColumnIndex("base_location_id");
    const int locationColumn = rows.ColumnIndex("location");
    while (rows.Step()) {
        const int index = Tracks.IndexOfTrackId(rows.Int64(itemPid));
        if (index < 0)
            continue;
        TTrackItem &track = Tracks.GetItem(index);
        const qint64 previous = counted[size_t(index)] ? track.Size : 0;
        track.Size = rows.Int64(fileSize);
        TotalSize += track.Size - previous;
        track.SizeText = FormatSizeText(track.Size);

        const qint32 base = qint32(rows.Int64(baseId));
        if (base == 0) {
            track.Location = rows.Text(locationColumn);
        } else {
            const auto folder = baseFolders.find(base);
            const QString prefix = folder == baseFolders.end() ? QStringLiteral("/") : folder->second + u'/';
            if (rows.IsNull(locationColumn))
                track.Location = prefix.size() > 1 ? prefix : QString();
            else
                track.Location = prefix + rows.Text(locationColumn);
        }
        track.Kind = KindOfLocation(track.Location);
        if (track.Kind == mkBook)
            WantBooksPlist = false;
        else if (track.Kind == mkTone)
            WantRingtonesPlist = false;

        if (!counted[size_t(index)]) {
            counted[size_t(index)] = true;
            ++Tracks.CheckedCount;
        }
        Tracks.CheckedSize += track.Size - previous;
    }
    return true;
}

bool TIpodMusicDb::ReadDynamicItdb(const QString &file)
{
    const TSqliteDb db = OpenLibraryDatabase(Device, file);
    TSqliteStatement rows(db, kItemStatsSql);
    const int itemPid = rows.ColumnIndex("item_pid");
    const int rating = rows.ColumnIndex("user_rating");
    const int playCount = rows.ColumnIndex("play_count_user");
    while (rows.Step()) {
        const int index = Tracks.IndexOfTrackId(rows.Int64(itemPid));
        if (index < 0)
            continue;
        TTrackItem &track = Tracks.GetItem(index);
        track.Rating = quint8(rows.Int64(rating) & 0xff);
        track.PlayCount = qint32(rows.Int64(playCount));
    }
    return true;
}

bool TIpodMusicDb::LoadSqliteLibrary()
{
    const bool ownCopies = Device->IsIosDevice;
    const QString media = Device->FetchMusicDbFile(kMediaLibrary, false, QString());
    if (!media.isEmpty()) {
        TLocalCopies copies(ownCopies);
        copies.Add(media);
        if (ownCopies) {
            // Companions left by an earlier copy would be taken for this
            // database's own.
            QFile::remove(media + kWalSuffix);
            QFile::remove(media + kShmSuffix);
            copies.Add(media + kShmSuffix);
        }
        // On an iOS device the copy lands beside the database copy under its
        // name plus "-wal", where SQLite applies it on opening.
        copies.Add(Device->FetchMusicDbFile(kMediaLibrary + kWalSuffix, false, kWalSuffix));
        return ReadMediaLibrary(media) != 0;
    }

    const QString library = Device->FetchMusicDbFile(kLibraryItdb, true, QString());
    if (library.isEmpty())
        return false;
    {
        TLocalCopies copies(ownCopies);
        copies.Add(library);
        if (ReadLibraryItdb(library) == 0)
            return false;
    }

    bool result = false;
    const QString locations = Device->FetchMusicDbFile(kLocationsItdb, true, QString());
    if (!locations.isEmpty()) {
        TLocalCopies copies(ownCopies);
        copies.Add(locations);
        result = ReadLocationsItdb(locations);
    }

    const QString dynamic = Device->FetchMusicDbFile(kDynamicItdb, true, QString());
    if (!dynamic.isEmpty()) {
        TLocalCopies copies(ownCopies);
        copies.Add(dynamic);
        ReadDynamicItdb(dynamic);
    }
    return result;
}

} // namespace velmora
