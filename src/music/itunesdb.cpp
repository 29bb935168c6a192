// Reader of the binary music database of iPods, iTunesDB, and of its
// zlib-compressed form iTunesCDB. The file is a tree of tagged records: each
// begins with a four-letter tag and a header length, and records with
// children also store a total length that covers them. The reader walks it
// in one pass and takes only what a transfer needs.
#include "musicdb.h"

#include "ipoddevice.h"
#include "recordheader.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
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

template <int N>
using THeader = TRecordHeader<N>;

bool Inside(const QByteArray &stream, qint64 offset)
{
    return InsideStream(stream, offset);
}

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
    for (qint64 n = 0; n < units; ++n) {
        if (out[n] == 0) {
            text.truncate(qsizetype(n));
            break;
        }
    }
    return text;
}

using TSpan = TRecordSpan;

// Bytes of a data object before its string: the record header and the
// string header.
constexpr qint64 kDataObjectStringStart = kDataObjectHeaderBytes;

// Reads the data object at offset, which must lie inside the enclosing
// record (parent). Returns its total length, 0 when the record there is not
// a data object or lies outside its parent (type then 0 and text empty). The
// text is set only for string types; the string never reaches past its own
// object nor past the parent.
qint64 ReadDataObject(const QByteArray &stream, qint64 offset, const TSpan &parent, quint32 &type, QString &text)
{
    const THeader<kDataObjectHeaderBytes> header(stream, offset);
    if (!Inside(stream, offset) || !parent.Holds(offset) || !header.HasTag("mhod")) {
        type = 0;
        text.clear();
        return 0;
    }
    type = header.U32(kObjType);
    const qint64 total = header.U32(kObjTotalLength);
    if (type < kFirstNonStringType) {
        const TSpan object = parent.Child(offset, total);
        const qint64 start = offset + kDataObjectStringStart;
        const qint64 available = std::max<qint64>(0, std::min<qint64>(object.End, stream.size()) - start);
        const qint64 length = std::min<qint64>(header.U32(kObjStringLength), available);
        text = length > 0 ? DecodeUtf16(stream.constData() + start, length) : QString();
    }
    return total;
}

} // namespace

void InflateCompressedDb(QByteArray &stream)
{
    const THeader<kDatabaseHeaderBytes> header(stream, 0);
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

bool TIpodMusicDb::ReadITunesDb()
{
    TMemoryStream file;
    bool compressed = false;
    if (!Device->ReadMusicDb(file, compressed))
        return false;
    QByteArray stream = file.Bytes(); // a view of the file while it is held
    return ParseITunesDb(stream, compressed);
}

namespace {

// The walkers below belong to one database read; they fill the library.
struct TITunesDbWalker {
    TIpodMusicDb &Db;
    const QByteArray &Stream;
    // Most tracks last a few minutes, so their duration texts repeat: the
    // tracks of one length share one text.
    std::unordered_map<quint32, QString> DurationTexts = {};

    QString DurationText(quint32 ms)
    {
        const quint32 seconds = ms / 1000;
        auto found = DurationTexts.find(seconds);
        if (found == DurationTexts.end())
            found = DurationTexts.emplace(seconds, TIpodMusicDb::FormatDuration(ms)).first;
        return found->second;
    }

    // A record of the track or playlist list: at least its tag and both
    // lengths, and a total length that covers its header. Anything else is
    // damage, and the list ends before it.
    static bool SoundRecord(qint64 headerLength, qint64 totalLength)
    {
        return headerLength >= kMinRecordHeader && totalLength >= headerLength;
    }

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
        Db.Tracks.Reserve(int(std::min<qint64>(count, (dataset.End - dataset.Begin) / kMinRecordHeader + 1)));
        QString text;
        for (quint32 i = 0; i < count && Inside(Stream, offset) && dataset.Holds(offset); ++i) {
            const THeader<kTrackHeaderBytes> track(Stream, offset);
            const qint64 headerLength = track.U32(kTrackHeaderLength);
            const qint64 totalLength = track.U32(kTrackTotalLength);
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
            Db.TotalSize += item.Size;

            qint64 position = offset + headerLength;
            const quint32 objects = track.U32(kTrackObjectCount);
            for (quint32 j = 0; j < objects; ++j) {
                quint32 type = 0;
                const qint64 length = ReadDataObject(Stream, position, record, type, text);
                // A record that is no data object, or one of length 0, would be
                // met again at the same place: the track has no more texts.
                if (length == 0)
                    break;
                switch (type) {
                case kTypeTitle: item.Title = text; break;
                case kTypeLocation: item.Location = text; break;
                case kTypeAlbum: item.Album = text; break;
                case kTypeArtist: item.Artist = text; break;
                case kTypeGenre: item.Genre = text; break;
                default: break;
                }
                position += length;
            }

            item.Kind = TIpodMusicDb::KindOfLocation(item.Location);
            ++Db.Tracks.CheckedCount;
            Db.Tracks.CheckedSize += item.Size;
            item.TimeText = DurationText(quint32(item.DurationMs));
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

bool TIpodMusicDb::ParseITunesDb(QByteArray &stream, bool compressed)
{
    bool result = false;
    try {
        if (compressed)
            InflateCompressedDb(stream);
        const THeader<kDatabaseHeaderBytes> header(stream, 0);
        if (!header.HasTag("mhbd")) {
            AddLog(QStringLiteral("MHDB incorrect"));
            return false;
        }
        TITunesDbWalker walker{*this, stream};
        qint64 offset = header.U32(kDbHeaderLength);
        const quint32 datasets = header.U32(kDbDatasetCount);
        for (quint32 i = 0; i < datasets && Inside(stream, offset); ++i) {
            const THeader<kDatasetHeaderBytes> dataset(stream, offset);
            const qint64 headerLength = dataset.U32(kDsHeaderLength);
            const quint32 type = dataset.U32(kDsType);
            const qint64 total = dataset.U32(kDsTotalLength);
            // A dataset holds its list: its total length covers its header.
            if (total == 0 || total < headerLength)
                break;
            const TSpan span = TSpan::Whole(stream).Child(offset, total);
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
    } catch (const std::exception &) {
        AddLog(QStringLiteral("Exception on reading iTunesDb") + QChar(0x051E) + Device->ErrorLog);
    }
    return result;
}

} // namespace velmora
