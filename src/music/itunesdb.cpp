// Reader of the binary music database of iPods, iTunesDB, and of its
// zlib-compressed form iTunesCDB. The file is a tree of tagged records: each
// begins with a four-letter tag and a header length, and records with
// children also store a total length that covers them. The reader walks it
// in one pass and takes only what a transfer needs.
#include "musicdb.h"

#include "blockfile.h"
#include "durationtexts.h"
#include "ipoddevice.h"
#include "recordheader.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <zlib.h>

namespace velmora {

namespace {

// Bytes read of each record; a shorter record on disk is read all the same,
// the missing bytes as zeros.
constexpr int kDatabaseHeaderBytes = 24;   // mhbd
constexpr int kDatasetHeaderBytes = 16;    // mhsd
constexpr int kListHeaderBytes = 12;       // mhlt, mhlp
constexpr int kTrackHeaderBytes = 212;     // mhit
constexpr int kDataObjectHeaderBytes = 40; // mhod
constexpr int kPlaylistHeaderBytes = 48;   // mhyp
constexpr int kPlaylistItemBytes = 36;     // mhip

// Fields of the database header.
constexpr int kDbHeaderLength = 4;
constexpr int kDbDatasetCount = 20;
// Fields of a dataset.
constexpr int kDsHeaderLength = 4;
constexpr int kDsTotalLength = 8;
constexpr int kDsType = 12;
constexpr quint32 kDatasetTracks = 1;
constexpr quint32 kDatasetPlaylists = 2;
// Fields of a track or playlist list.
constexpr int kListHeaderLength = 4;
constexpr int kListCount = 8;
// Fields of a track.
constexpr int kTrackHeaderLength = 4;
constexpr int kTrackTotalLength = 8;
constexpr int kTrackObjectCount = 12;
constexpr int kTrackId = 16;
constexpr int kTrackRating = 31;
constexpr int kTrackSize = 36;
constexpr int kTrackDuration = 40;
constexpr int kTrackPlayCount = 80;
constexpr int kTrackDatabaseId = 112;  // u64, named by the artwork database
// The image id of the track's cover in the artwork database; headers of
// older databases end before it.
constexpr int kTrackArtworkId = 352;
// Fields of a data object.
constexpr int kObjTotalLength = 8;
constexpr int kObjType = 12;
constexpr int kObjStringLength = 28;
// Data object types that carry a UTF-16 string are all below this.
constexpr quint32 kFirstNonStringType = 15;
constexpr quint32 kTypeTitle = 1;     // also a playlist's name
constexpr quint32 kTypeLocation = 2;
constexpr quint32 kTypeAlbum = 3;
constexpr quint32 kTypeArtist = 4;
constexpr quint32 kTypeGenre = 5;
constexpr quint32 kTypeSmartRules = 50; // present only in smart playlists
// Fields of a playlist.
constexpr int kPlHeaderLength = 4;
constexpr int kPlTotalLength = 8;
constexpr int kPlItemCount = 16;
// Fields of a playlist item.
constexpr int kItemTotalLength = 8;
constexpr int kItemTrackId = 24;

// An inflated database this large is no music library: a damaged or crafted
// file must not take the computer's memory.
constexpr qint64 kMaxInflatedBytes = qint64(1) << 30;
constexpr int kInflateChunk = 4096;

// How the reader gets the bytes of a plain iTunesDB on a mounted iPod,
// chosen by measurement (bench_dbread, 97 MB database of 50,000 tracks in
// the page cache, medians): the file read whole into a fresh buffer took
// 60 ms, most of it the kernel handing over and zeroing 24,000 new pages;
// the same into a buffer of 2 MiB pages (MADV_HUGEPAGE) 34 ms; a mapping
// 10 ms; blocks of 256 KiB read into one reused buffer while the walk goes
// on 15 ms. Blocks win: the mapping's 5 ms come with the whole file in the
// process's resident memory (93 MiB, against 2 MiB) and with SIGBUS when
// the file shrinks or vanishes while it is walked, which could only be
// caught by a process-wide signal handler jumping out of the parse. A
// failed block read is a plain error: the database counts as unreadable.
constexpr qint64 kBlockBytes = qint64(256) << 10;

// A read of the database file that failed part way (the file cut short,
// the iPod pulled, the file rewritten meanwhile).
struct TDbReadError {
    int Error;
};

// The bytes of the database as the walkers see them: the whole file in
// memory (iTunesCDB after inflating, an iOS device's copy, tests), or a
// file read in blocks into one buffer as the walk moves on. Offsets are
// positions in the database; bytes past its end read as zeros.
class TDbBytes {
public:
    explicit TDbBytes(const QByteArray &memory) : FData(memory.constData()), FSize(memory.size()), FLength(FSize) {}
    explicit TDbBytes(const TBlockFile &file) : FFile(&file), FSize(file.Size()) {}

    qint64 Size() const { return FSize; }
    bool Inside(qint64 offset) const { return offset >= 0 && offset < FSize; }

    // count bytes at offset (all inside), valid until the next call.
    const char *Span(qint64 offset, qint64 count)
    {
        if (offset < FStart || offset + count > FStart + FLength)
            Fill(offset, count);
        return FData + (offset - FStart);
    }

    // count bytes at offset into out; those past the end as zeros.
    void Copy(qint64 offset, char *out, qint64 count)
    {
        qint64 present = 0;
        if (offset >= 0 && offset < FSize) {
            present = std::min(count, FSize - offset);
            std::memcpy(out, Span(offset, present), size_t(present));
        }
        std::memset(out + present, 0, size_t(count - present));
    }

private:
    void Fill(qint64 offset, qint64 count)
    {
        if (!FFile)
            throw std::out_of_range("database bytes"); // never asked for: spans are clamped
        // The walk goes forward. Only a damaged or crafted file sends it
        // back and forth across blocks; once far more bytes were read than
        // the file holds, it is read whole and served from memory.
        const bool thrashing = FRead > 4 * FSize + 4 * kBlockBytes;
        const qint64 start = thrashing ? 0 : offset;
        const qint64 length = thrashing ? FSize : std::min(FSize - offset, std::max(count, kBlockBytes));
        if (FBuffer.size() < size_t(length))
            FBuffer.resize(size_t(length));
        if (!FFile->ReadAt(start, FBuffer.data(), length))
            throw TDbReadError{errno};
        FRead += length;
        FData = FBuffer.data();
        FStart = start;
        FLength = length;
    }

    const TBlockFile *FFile = nullptr;
    const char *FData = nullptr;
    qint64 FSize = 0;
    qint64 FStart = 0;  // database offset of FData[0]
    qint64 FLength = 0; // bytes at FData
    qint64 FRead = 0;   // bytes read from the file so far
    std::vector<char> FBuffer;
};

// A fixed-size record header, copied out of the database (the block it came
// from may be replaced while the record is still in use).
template <int N>
struct THeader : TRecordFields {
    std::array<char, N> Copy;

    THeader(TDbBytes &bytes, qint64 offset)
    {
        bytes.Copy(offset, Copy.data(), N);
        Data = Copy.data();
    }
    THeader(const THeader &) = delete;
};

bool Inside(const TDbBytes &bytes, qint64 offset)
{
    return bytes.Inside(offset);
}

using TSpan = TRecordSpan;

// UTF-16LE up to the first U+0000; an odd last byte is one more character
// with a zero high byte.
QString DecodeUtf16(const char *bytes, qint64 length)
{
    const qint64 units = (length + 1) / 2;
    QString text(qsizetype(units), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    std::memcpy(out, bytes, size_t(length));
    if (length % 2)
        out[units - 1] = char16_t(quint8(bytes[length - 1]));
    if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        for (qint64 n = 0; n < units; ++n)
            out[n] = qFromLittleEndian(out[n]);
    const qsizetype end = QStringView(text).indexOf(QChar(0));
    if (end >= 0)
        text.truncate(end);
    return text;
}

// Albums, artists and genres repeat from track to track: equal texts (the
// same stored bytes) share one string instead of one allocation each.
class TSharedTexts {
public:
    QString Get(const char *bytes, qint64 length)
    {
        const std::string_view stored(bytes, size_t(length));
        if (const auto found = FTexts.find(stored); found != FTexts.end())
            return found->second;
        QString text = DecodeUtf16(bytes, length);
        // The key views the text's own bytes, so only a text whose bytes
        // are exactly the stored ones is kept (little-endian, no U+0000).
        if (QSysInfo::ByteOrder == QSysInfo::LittleEndian && text.size() * 2 == length)
            FTexts.emplace(std::string_view(reinterpret_cast<const char *>(text.constData()), size_t(length)), text);
        return text;
    }

private:
    std::unordered_map<std::string_view, QString> FTexts;
};

// The header of the data object at offset, which must lie inside the
// record that holds it (parent): its total length (0 when the record there
// is not a data object or lies outside its parent; type then 0), its type
// and where its string lies. The string never reaches past its own object
// (total length minus its header) nor past the parent: records that point
// at one shared string cannot make it decoded once per record.
qint64 ReadDataObjectHeader(TDbBytes &bytes, qint64 offset, const TSpan &parent, quint32 &type, qint64 &stringStart,
                            qint64 &stringLength)
{
    const THeader<kDataObjectHeaderBytes> header(bytes, offset);
    if (!Inside(bytes, offset) || !parent.Holds(offset) || !header.HasTag("mhod")) {
        type = 0;
        return 0;
    }
    type = header.U32(kObjType);
    const qint64 total = header.U32(kObjTotalLength);
    const TSpan object = parent.Child(offset, total);
    stringStart = offset + kDataObjectHeaderBytes;
    const qint64 available = std::max<qint64>(0, std::min(object.End, bytes.Size()) - stringStart);
    stringLength = std::min<qint64>(header.U32(kObjStringLength), available);
    return total;
}

// Reads the data object at offset. Returns its total length, 0 when the
// record there is not a data object (type then 0 and text empty). The text
// is set only for string types.
qint64 ReadDataObject(TDbBytes &bytes, qint64 offset, const TSpan &parent, quint32 &type, QString &text)
{
    qint64 start = 0, length = 0;
    const qint64 total = ReadDataObjectHeader(bytes, offset, parent, type, start, length);
    if (type == 0 && total == 0) {
        text.clear();
        return 0;
    }
    if (type < kFirstNonStringType)
        text = length > 0 ? DecodeUtf16(bytes.Span(start, length), length) : QString();
    return total;
}

} // namespace

void InflateCompressedDb(QByteArray &stream)
{
    const TRecordHeader<kDatabaseHeaderBytes> header(stream, 0);
    const qint64 headerLength = std::min<qint64>(header.U32(kDbHeaderLength), stream.size());
    const QByteArray body = stream.mid(headerLength);

    z_stream zs{};
    if (inflateInit2(&zs, 15) != Z_OK)
        throw std::runtime_error("zlib init");
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    zs.avail_in = uInt(body.size());

    QByteArray inflated;
    char chunk[kInflateChunk];
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = kInflateChunk;
        status = inflate(&zs, Z_NO_FLUSH);
        const int produced = kInflateChunk - int(zs.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced > 0)) {
            inflateEnd(&zs);
            // A body cut short yields what it held; anything else is damage.
            if (status == Z_BUF_ERROR && !inflated.isEmpty())
                break;
            throw std::runtime_error("zlib data");
        }
        inflated.append(chunk, produced);
        if (inflated.size() > kMaxInflatedBytes) {
            inflateEnd(&zs);
            throw std::runtime_error("inflated database too large");
        }
        if (produced == 0 && zs.avail_in == 0 && status != Z_STREAM_END)
            break;
    }
    inflateEnd(&zs);

    // The header stays as stored; the stream is not shortened.
    QByteArray result = stream.left(headerLength) + inflated;
    if (result.size() < stream.size())
        result.append(stream.constData() + result.size(), stream.size() - result.size());
    stream = std::move(result);
}

namespace {

// The walkers below belong to one database read; they fill the library.
struct TITunesDbWalker {
    TIpodMusicDb &Db;
    TDbBytes &Stream;
    TDurationTexts DurationTexts = {};
    TSharedTexts SharedTexts = {};

    bool ReadTrackList(const TSpan &dataset, qint64 datasetHeaderLength)
    {
        const qint64 listOffset = dataset.Begin + datasetHeaderLength;
        const THeader<kListHeaderBytes> list(Stream, listOffset);
        if (!Inside(Stream, listOffset) || !dataset.Holds(listOffset) || !list.HasTag("mhlt"))
            return false;
        Db.Tracks.Clear();
        qint64 offset = listOffset + list.U32(kListHeaderLength);
        const quint32 count = list.U32(kListCount);
        // Never reserve more than the dataset could hold.
        Db.Tracks.Reserve(int(std::min<qint64>(count, dataset.Size() / kMinRecordHeader + 1)));
        for (quint32 i = 0; i < count && Inside(Stream, offset) && dataset.Holds(offset); ++i) {
            const THeader<kTrackHeaderBytes> track(Stream, offset);
            const qint64 headerLength = track.U32(kTrackHeaderLength);
            const qint64 totalLength = track.U32(kTrackTotalLength);
            // A track carries its tag, and its data objects lie inside it.
            if (!track.HasTag("mhit") || !SoundRecord(headerLength, totalLength))
                break;
            const TSpan record = dataset.Child(offset, totalLength);
            TTrackItem &item = Db.Tracks.Add();
            item.Checked = true;
            item.TrackId = track.U32(kTrackId);
            item.Rating = track.U8(kTrackRating);
            item.Size = track.U32(kTrackSize);
            item.DurationMs = qint32(track.U32(kTrackDuration));
            item.PlayCount = qint32(track.U32(kTrackPlayCount));
            item.DatabaseId = quint64(track.U32(kTrackDatabaseId)) | quint64(track.U32(kTrackDatabaseId + 4)) << 32;
            if (headerLength >= kTrackArtworkId + 4)
                item.ArtworkId = THeader<4>(Stream, offset + kTrackArtworkId).U32(0);
            Db.TotalSize += item.Size;

            qint64 position = offset + headerLength;
            const quint32 objects = track.U32(kTrackObjectCount);
            for (quint32 j = 0; j < objects; ++j) {
                quint32 type = 0;
                qint64 start = 0, size = 0;
                const qint64 length = ReadDataObjectHeader(Stream, position, record, type, start, size);
                // A record that is no data object, or one of length 0, would be
                // met again at the same place: the track has no more texts.
                if (length == 0)
                    break;
                // Only the strings a transfer needs are decoded.
                QString *field = nullptr;
                switch (type) {
                case kTypeTitle: field = &item.Title; break;
                case kTypeLocation: field = &item.Location; break;
                case kTypeAlbum: field = &item.Album; break;
                case kTypeArtist: field = &item.Artist; break;
                case kTypeGenre: field = &item.Genre; break;
                default: break;
                }
                if (field && size == 0)
                    field->clear();
                else if (field && type >= kTypeAlbum)
                    *field = SharedTexts.Get(Stream.Span(start, size), size);
                else if (field)
                    *field = DecodeUtf16(Stream.Span(start, size), size);
                position += length;
            }

            item.Kind = TIpodMusicDb::KindOfLocation(item.Location);
            ++Db.Tracks.CheckedCount;
            Db.Tracks.CheckedSize += item.Size;
            item.TimeText = DurationTexts.Get(quint32(item.DurationMs));
            item.SizeText = TIpodMusicDb::FormatSizeText(item.Size);

            offset += totalLength;
        }
        return true;
    }

    bool ReadPlaylistList(const TSpan &dataset, qint64 datasetHeaderLength)
    {
        const qint64 listOffset = dataset.Begin + datasetHeaderLength;
        const THeader<kListHeaderBytes> list(Stream, listOffset);
        if (!Inside(Stream, listOffset) || !dataset.Holds(listOffset) || !list.HasTag("mhlp"))
            return false;
        Db.Playlists.Clear();
        qint64 offset = listOffset + list.U32(kListHeaderLength);
        const quint32 count = list.U32(kListCount);
        QString text;
        for (quint32 i = 0; i < count && Inside(Stream, offset) && dataset.Holds(offset); ++i) {
            const THeader<kPlaylistHeaderBytes> playlist(Stream, offset);
            const qint64 headerLength = playlist.U32(kPlHeaderLength);
            const qint64 totalLength = playlist.U32(kPlTotalLength);
            if (!SoundRecord(headerLength, totalLength))
                break;
            const TSpan record = dataset.Child(offset, totalLength);
            TPlayListItem &item = Db.Playlists.Add();

            // The data objects run until the first record of another tag;
            // their count in the header is not trusted.
            qint64 position = offset + headerLength;
            for (quint32 type = 1000; type != 0;) {
                const qint64 length = ReadDataObject(Stream, position, record, type, text);
                if (type == kTypeTitle)
                    item.Name = text;
                else if (type == kTypeSmartRules)
                    item.Smart = true;
                if (length == 0)
                    break;
                position += length;
            }

            item.TrackCount = 0;
            const quint32 items = playlist.U32(kPlItemCount);
            for (quint32 k = 0; k < items && Inside(Stream, position) && record.Holds(position); ++k) {
                const THeader<kPlaylistItemBytes> entry(Stream, position);
                if (entry.HasTag("mhip")) {
                    item.TrackIds.push_back(entry.U32(kItemTrackId));
                    ++item.TrackCount;
                }
                const quint32 length = entry.U32(kItemTotalLength);
                if (length == 0)
                    break;
                position += length;
            }

            offset += totalLength;
        }
        return true;
    }
};

} // namespace

namespace {

// Walks the datasets. result is set as soon as the track list is read, so it
// holds what was read when an exception leaves the walk.
void WalkDatasets(TIpodMusicDb &db, TDbBytes &bytes, bool &result)
{
    const THeader<kDatabaseHeaderBytes> header(bytes, 0);
    if (!header.HasTag("mhbd")) {
        db.AddLog(QStringLiteral("MHDB incorrect"));
        return;
    }
    TITunesDbWalker walker{db, bytes};
    qint64 offset = header.U32(kDbHeaderLength);
    const quint32 datasets = header.U32(kDbDatasetCount);
    for (quint32 i = 0; i < datasets && Inside(bytes, offset); ++i) {
        const THeader<kDatasetHeaderBytes> dataset(bytes, offset);
        const qint64 headerLength = dataset.U32(kDsHeaderLength);
        const quint32 type = dataset.U32(kDsType);
        const qint64 total = dataset.U32(kDsTotalLength);
        // A dataset holds its list: its total length covers its header.
        if (total == 0 || total < headerLength)
            break;
        const TSpan span = TSpan{0, bytes.Size()}.Child(offset, total);
        if (type == kDatasetTracks) {
            result = walker.ReadTrackList(span, headerLength);
            if (!result)
                break;
        } else if (type == kDatasetPlaylists) {
            if (!walker.ReadPlaylistList(span, headerLength))
                break;
        }
        offset += total;
    }
}

void LogException(TIpodMusicDb &db)
{
    db.AddLog(QStringLiteral("Exception on reading iTunesDb") + QChar(0x051E) + db.Device->ErrorLog);
}

// The walk with its failure rule: a damaged database (an allocation that
// fails, ...) logs the exception line and keeps the result it had. A
// failed read of the file (TDbReadError) goes on to the caller.
bool WalkITunesDb(TIpodMusicDb &db, TDbBytes &bytes)
{
    bool result = false;
    try {
        WalkDatasets(db, bytes, result);
    } catch (const std::exception &) {
        LogException(db);
    }
    return result;
}

} // namespace

bool TIpodMusicDb::ParseITunesDb(QByteArray &stream, bool compressed)
{
    if (compressed) {
        try {
            InflateCompressedDb(stream);
        } catch (const std::exception &) {
            LogException(*this);
            return false;
        }
    }
    TDbBytes bytes(stream);
    return WalkITunesDb(*this, bytes);
}

bool TIpodMusicDb::ReadITunesDb()
{
    TBlockFile file;
    TMemoryStream whole;
    bool compressed = false;
    if (!Device->OpenMusicDb(file, whole, compressed))
        return false;
    if (!file.IsOpen()) {
        QByteArray stream = whole.Bytes(); // a view of the bytes while they are held
        return ParseITunesDb(stream, compressed);
    }
    // Walked in blocks. A file that fails part way, or was rewritten while
    // it was walked, is a failed device read: nothing of it is kept.
    const qint64 totalBefore = TotalSize;
    bool result = false;
    int failure = 0;
    try {
        TDbBytes bytes(file);
        result = WalkITunesDb(*this, bytes);
        if (file.ChangedSinceOpen())
            failure = EIO;
    } catch (const TDbReadError &error) {
        failure = error.Error ? error.Error : EIO;
    }
    if (failure != 0) {
        Tracks.Clear();
        Playlists.Clear();
        TotalSize = totalBefore;
        Device->BlockReadFailed(file.Path(), failure);
        return false;
    }
    return result;
}

} // namespace velmora
