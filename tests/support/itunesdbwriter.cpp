/*
 * Builds iTunesDB byte images from the public Tracks, Playlists and DatasetOrder fields, with
 * every number little-endian. Build joins Header, the mhbd record, with Body, which walks
 * DatasetOrder and wraps each dataset in an mhsd record. TrackDataset and PlaylistDataset nest
 * mhit and mhyp records, each followed by its mhod data objects, and for playlists by mhip items.
 * Each record's total length is computed from the children built before it. Tag applies
 * UpperCaseTags to the record tags. The mhod tag follows it only for the string objects written by
 * the datasets, and the "mhzz" and "mhxx" fillers never do.
 */
#include "itunesdbwriter.h"

#include <QtEndian>

#include <zlib.h>

namespace velmora::fixtures {

namespace {
// Fixed header sizes of the database, dataset, list, playlist, item and data-object records,
// written into each record's length field at offset 4.
constexpr quint32 kDbHeaderLength = 0xF4;
constexpr quint32 kDatasetHeaderLength = 0x60;
constexpr quint32 kListHeaderLength = 0x5C;
constexpr quint32 kPlaylistHeaderLength = 0x6C;
constexpr quint32 kItemHeaderLength = 0x4C;
constexpr quint32 kObjectHeaderLength = 0x18;

QByteArray Zeros(int n)
{
    return QByteArray(n, '\0');
}
} // namespace

void TITunesDbWriter::PutU32(QByteArray &bytes, int at, quint32 value)
{
    // Writes into bytes the array already holds; it needs at + 4 bytes. This is why every record
    // starts as zeros of its full header size.
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

QByteArray TITunesDbWriter::Tag(const char *tag) const
{
    QByteArray text(tag);
    return UpperCaseTags ? text.toUpper() : text;
}

QByteArray TITunesDbWriter::RawStringObject(quint32 type, const QByteArray &utf16Bytes)
{
    // The fixed part is 40 bytes and the string bytes follow at 40, though the header-length field
    // says 24. Example: a two-character string gives 4 string bytes and a total length of 44.
    QByteArray object = Zeros(40);
    object.replace(0, 4, "mhod");
    PutU32(object, 4, kObjectHeaderLength);
    PutU32(object, 8, quint32(40 + utf16Bytes.size()));
    PutU32(object, 12, type);
    PutU32(object, 24, 1); // string encoding: UTF-16
    PutU32(object, 28, quint32(utf16Bytes.size()));
    PutU32(object, 32, 1);
    return object + utf16Bytes;
}

QByteArray TITunesDbWriter::StringObject(quint32 type, const QString &text, bool upperCaseTag)
{
    // QString holds UTF-16 in host order. The swap on big-endian hosts makes the stored bytes
    // little-endian on every host.
    QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    if (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        for (int i = 0; i + 1 < utf16.size(); i += 2)
            std::swap(utf16[i], utf16[i + 1]);
    QByteArray object = RawStringObject(type, utf16);
    // Only this object's tag is changed; RawStringObject itself always writes "mhod".
    if (upperCaseTag)
        object.replace(0, 4, "MHOD");
    return object;
}

QByteArray TITunesDbWriter::OpaqueObject(quint32 type, const QByteArray &body)
{
    QByteArray object = Zeros(int(kObjectHeaderLength));
    object.replace(0, 4, "mhod");
    PutU32(object, 4, kObjectHeaderLength);
    PutU32(object, 8, quint32(kObjectHeaderLength + body.size()));
    PutU32(object, 12, type);
    return object + body;
}

QByteArray TITunesDbWriter::TrackDataset() const
{
    QByteArray tracks;
    for (const TDbTrack &track : Tracks) {
        QByteArray objects;
        int count = 0;
        // The data-object types used are 1 title, 2 location, 3 album, 4 artist and 5 genre.
        const QList<QPair<quint32, QString>> strings{{1, track.Title},
                                                     {2, track.Location},
                                                     {3, track.Album},
                                                     {4, track.Artist},
                                                     {5, track.Genre}};
        for (const auto &[type, text] : strings) {
            // A null QString is left out, but an empty, non-null one is written as a zero-length
            // string object, and both kinds of string count towards the header's object count.
            if (text.isNull())
                continue;
            objects += StringObject(type, text, UpperCaseTags);
            ++count;
        }
        for (const QByteArray &extra : track.ExtraObjects) {
            objects += extra;
            ++count;
        }
        // Each field below is written only when HeaderLength leaves room for it. Example: with
        // HeaderLength 0x30 the rating, size and duration are written, but not the play count at
        // 80 or anything after it.
        QByteArray header = Zeros(int(track.HeaderLength));
        header.replace(0, 4, Tag("mhit"));
        PutU32(header, 4, track.HeaderLength);
        PutU32(header, 8, quint32(track.HeaderLength + objects.size()));
        PutU32(header, 12, quint32(count));
        PutU32(header, 16, track.Id);
        if (track.HeaderLength > 31)
            header[31] = char(track.Rating);
        if (track.HeaderLength >= 44) {
            PutU32(header, 36, track.Size);
            PutU32(header, 40, track.DurationMs);
        }
        if (track.HeaderLength >= 84)
            PutU32(header, 80, track.PlayCount);
        if (track.HeaderLength >= 120) {
            // The 64-bit database id is stored low half first, then high half.
            PutU32(header, 112, quint32(track.DatabaseId));
            PutU32(header, 116, quint32(track.DatabaseId >> 32));
        }
        if (track.HeaderLength >= 356)
            PutU32(header, 352, track.ArtworkId);
        tracks += header + objects;
    }
    // The mhlt header carries the track count at offset 8, not a byte length.
    QByteArray list = Zeros(int(kListHeaderLength));
    list.replace(0, 4, Tag("mhlt"));
    PutU32(list, 4, kListHeaderLength);
    PutU32(list, 8, quint32(Tracks.size()));
    return list + tracks;
}

QByteArray TITunesDbWriter::PlaylistDataset(quint32 type) const
{
    QByteArray playlists;
    for (int p = 0; p < Playlists.size(); ++p) {
        const TDbPlaylist &playlist = Playlists[p];
        QByteArray objects;
        int objectCount = 0;
        // Built for every playlist but used only when Smart is set: a type-50 object with a
        // 24-byte zero body, and a type-51 object whose body starts with "SLst".
        const QByteArray smart = OpaqueObject(50, Zeros(24)) + OpaqueObject(51, QByteArray("SLst") + Zeros(132));
        // SmartDataFirst puts the two smart objects before the name or after the extra objects;
        // either way they count as two objects.
        if (playlist.Smart && playlist.SmartDataFirst) {
            objects += smart;
            objectCount += 2;
        }
        objects += StringObject(1, playlist.Name, UpperCaseTags);
        ++objectCount;
        for (const QByteArray &extra : playlist.ExtraObjects) {
            objects += extra;
            ++objectCount;
        }
        if (playlist.Smart && !playlist.SmartDataFirst) {
            objects += smart;
            objectCount += 2;
        }
        QByteArray items;
        int itemCount = 0;
        for (quint32 id : playlist.TrackIds) {
            // Each item carries its position as a data object of type 100.
            const QByteArray position = OpaqueObject(100, Zeros(20));
            QByteArray item = Zeros(int(kItemHeaderLength));
            item.replace(0, 4, Tag("mhip"));
            PutU32(item, 4, kItemHeaderLength);
            PutU32(item, 8, quint32(kItemHeaderLength + position.size()));
            PutU32(item, 12, 1);
            // The track id at offset 24 refers to the Id of a TDbTrack.
            PutU32(item, 24, id);
            items += item + position;
            ++itemCount;
        }
        for (int f = 0; f < playlist.ForeignItems; ++f) {
            QByteArray item = Zeros(int(kItemHeaderLength));
            // The literal "mhzz" bypasses Tag, so it stays lower-case even with UpperCaseTags.
            // These items have no child object, yet they count in the item count.
            item.replace(0, 4, "mhzz");
            PutU32(item, 4, kItemHeaderLength);
            PutU32(item, 8, kItemHeaderLength);
            PutU32(item, 24, 0xDEADBEEF);
            items += item;
            ++itemCount;
        }
        QByteArray header = Zeros(int(kPlaylistHeaderLength));
        header.replace(0, 4, Tag("mhyp"));
        PutU32(header, 4, kPlaylistHeaderLength);
        PutU32(header, 8, quint32(kPlaylistHeaderLength + objects.size() + items.size()));
        PutU32(header, 12, quint32(objectCount));
        PutU32(header, 16, quint32(itemCount));
        // Only the first entry of Playlists gets the flag set.
        PutU32(header, 20, p == 0 ? 1 : 0); // master flag
        playlists += header + objects + items;
    }
    QByteArray list = Zeros(int(kListHeaderLength));
    list.replace(0, 4, Tag("mhlp"));
    PutU32(list, 4, kListHeaderLength);
    PutU32(list, 8, quint32(Playlists.size()));
    // The dataset type is not written anywhere in the playlist list.
    Q_UNUSED(type);
    return list + playlists;
}

QByteArray TITunesDbWriter::Body() const
{
    QByteArray body;
    // Types are written in list order and as often as they appear, so a duplicated type yields two
    // datasets.
    for (quint32 type : DatasetOrder) {
        QByteArray content;
        if (type == 1)
            content = TrackDataset();
        else if (type == 2)
            content = PlaylistDataset(type);
        else
            content = QByteArray("mhxx") + Zeros(60); // opaque: albums, artists, ...
        QByteArray header = Zeros(int(kDatasetHeaderLength));
        header.replace(0, 4, Tag("mhsd"));
        PutU32(header, 4, kDatasetHeaderLength);
        PutU32(header, 8, quint32(kDatasetHeaderLength + content.size()));
        PutU32(header, 12, type);
        body += header + content;
    }
    return body;
}

QByteArray TITunesDbWriter::Header() const
{
    // The total file length at offset 8 is left zero here; Build and BuildCompressed fill it in
    // once the body is known. Example: an empty DatasetOrder gives a 244-byte file whose length
    // field is 244.
    QByteArray header = Zeros(int(kDbHeaderLength));
    header.replace(0, 4, Tag("mhbd"));
    PutU32(header, 4, kDbHeaderLength);
    PutU32(header, 20, quint32(DatasetOrder.size()));
    return header;
}

QByteArray TITunesDbWriter::Build() const
{
    QByteArray header = Header();
    const QByteArray body = Body();
    PutU32(header, 8, quint32(header.size() + body.size()));
    return header + body;
}

QByteArray TITunesDbWriter::BuildCompressed() const
{
    const QByteArray body = Body();
    // compressBound gives the largest size compress2 can produce, so the buffer is big enough
    // before compress2 sets size to the real length.
    uLongf size = compressBound(uLong(body.size()));
    QByteArray packed(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(body.constData()),
              uLong(body.size()), Z_BEST_COMPRESSION);
    packed.resize(int(size));
    QByteArray header = Header();
    // The length field counts the compressed bytes, so it matches the file as written, not the
    // unpacked datasets.
    PutU32(header, 8, quint32(header.size() + packed.size()));
    return header + packed;
}

} // namespace velmora::fixtures
