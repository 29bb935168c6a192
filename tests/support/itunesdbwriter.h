#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora::fixtures {

// A track as the writer lays it out.
struct TDbTrack {
    quint32 Id = 0;
    quint8 Rating = 0;
    quint32 Size = 0;
    quint32 DurationMs = 0;
    quint32 PlayCount = 0;
    QString Title, Location, Album, Artist, Genre;
    // mhit header length; real databases use 0x184, very old ones less.
    quint32 HeaderLength = 0x184;
    // The track's cover in the artwork database: by image id (at 352), or
    // by the database id (at 112) the cover record names.
    quint64 DatabaseId = 0;
    quint32 ArtworkId = 0;
    // Data objects written after the string ones, as they stand.
    QList<QByteArray> ExtraObjects;
};

struct TDbPlaylist {
    QString Name;
    bool Smart = false;            // writes the smart-playlist data objects (types 50 and 51)
    bool SmartDataFirst = false;   // put them before the name object
    QList<quint32> TrackIds;
    // Extra data objects written after the name, as they stand.
    QList<QByteArray> ExtraObjects;
    // Items with another tag than mhip, written after the real ones.
    int ForeignItems = 0;
};

// Writes iTunesDB files byte by byte, so a test can show the case it needs.
class TITunesDbWriter {
public:
    QList<TDbTrack> Tracks;
    QList<TDbPlaylist> Playlists;           // item 0 is the master playlist
    // Dataset types in file order; 1 = tracks, 2 = playlists, others are
    // written as opaque datasets of that type.
    QList<quint32> DatasetOrder{1, 3, 2};
    bool UpperCaseTags = false;

    QByteArray Build() const;
    // The iTunesCDB form: the same header, then the datasets compressed with zlib.
    QByteArray BuildCompressed() const;

    // A string data object (types below 15), UTF-16LE.
    static QByteArray StringObject(quint32 type, const QString &text, bool upperCaseTag = false);
    // A string data object whose stored string bytes are given as they are.
    static QByteArray RawStringObject(quint32 type, const QByteArray &utf16Bytes);
    // A data object of any type with an opaque body.
    static QByteArray OpaqueObject(quint32 type, const QByteArray &body);

    static void PutU32(QByteArray &bytes, int at, quint32 value);

private:
    QByteArray Tag(const char *tag) const;
    QByteArray Header() const;
    QByteArray Body() const;
    QByteArray TrackDataset() const;
    QByteArray PlaylistDataset(quint32 type) const;
};

} // namespace velmora::fixtures
