#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <unordered_map>
#include <vector>

namespace velmora {

// Where one cover picture lies: a block of an artwork thumbnail file
// ("F" + format id + "_" + number + ".ithmb" in iPod_Control/Artwork).
struct TArtworkThumb {
    qint32 FormatId = 0;
    QString FileName;       // plain file name, checked: F<format>_<n>.ithmb
    quint32 Offset = 0;     // of the block in that file
    quint32 Size = 0;       // bytes of the block
    qint32 Width = 0;       // picture inside the block
    qint32 Height = 0;
    qint32 AddedColumns = 0; // padding the format adds to the picture
    qint32 AddedRows = 0;
};

// One cover record: the largest of its formats is kept.
struct TArtworkEntry {
    quint32 ImageId = 0;
    quint64 SongId = 0;     // database id of a track that shows it
    TArtworkThumb Largest;
};

// Reader of an iPod's artwork database (iPod_Control/Artwork/ArtworkDB).
// It is built of the records of the Photo Database ("mhfd", "mhsd",
// "mhli", "mhii", "mhod", "mhni") and its thumbnail files hold the same
// pixel layouts, told by format id and size.
class TArtworkDb {
public:
    QString ErrorLog;
    std::vector<TArtworkEntry> Entries;

    void AddLog(const QString &text);
    // Reads a whole database held in memory; false when it holds no cover.
    bool Parse(const QByteArray &file);
    // The cover of a track: by the image id the track names, else by the
    // track's database id; nullptr when neither is in the database.
    const TArtworkEntry *Find(quint32 artworkId, quint64 databaseId) const;
    // Decodes one block of a thumbnail file into the cover picture (padding
    // cut off); an empty image when the block does not fit its format.
    static QImage DecodeThumb(const TArtworkThumb &thumb, const QByteArray &block);

private:
    std::unordered_map<quint32, size_t> FById;
    std::unordered_map<quint64, size_t> FBySong;
};

} // namespace velmora
