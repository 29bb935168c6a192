#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace velmora::fixtures {

// One reference of a picture to a thumbnail block or a full-size file.
struct TPhotoRef {
    quint32 FormatId = 0;
    QString FileName;         // e.g. ":Thumbs:F1019_1.ithmb"
    quint32 Offset = 0;
    quint32 Size = 0;
    quint16 Width = 0, Height = 0;
    quint16 AddedRows = 0, AddedColumns = 0;
    quint16 ObjectType = 2;   // 2 thumbnail, 5 full-size file
};

struct TDbImage {
    quint32 Id = 0;
    quint64 SongId = 0;       // artwork databases: the track that shows it
    QList<TPhotoRef> Refs;
};

struct TDbAlbum {
    QString Name;
    QList<quint32> ImageIds;
    int ForeignItems = 0;      // items with another tag, after the real ones
    bool NoNameObject = false; // the first record after the header is no data object
};

// Writes Photo Database files byte by byte, so a test can show the case it needs.
class TPhotoDbWriter {
public:
    QList<TDbImage> Images;
    QList<TDbAlbum> Albums;   // album 0 stands for the whole library
    bool UpperCaseTags = false;

    QByteArray Build() const;

private:
    QByteArray Tag(const char *tag) const;
    QByteArray StringObject(quint16 type, const QString &text) const;
    QByteArray Reference(const TPhotoRef &ref) const;
    QByteArray ImageList() const;
    QByteArray AlbumList() const;
};

// Thumbnail blocks in the devices' pixel layouts, from a picture already of
// the layout's size.
QByteArray Rgb565Block(const QImage &picture, bool fiveFiveFive = false);
QByteArray SwappedRgb565Block(const QImage &picture);          // 1023
QByteArray InterlacedUyvyBlock(const QImage &picture720x480);  // 1019
QByteArray Planar420Block(const QImage &picture720x480);       // 1067

// A JPEG file carrying an EXIF block with an embedded thumbnail (a JPEG of
// thumbnail) and the given orientation (0: no orientation tag).
// A null thumbnail gives an EXIF block without one (orientation only).
QByteArray JpegWithExifThumbnail(const QImage &picture, const QImage &thumbnail, int orientation);

// A TIFF file as cameras write it: a first directory for the picture (its
// size and the orientation, 0: no tag) and a second one naming a JPEG of
// thumbnail (none when thumbnail is null). Big-endian on request.
QByteArray TiffWithThumbnail(const QImage &thumbnail, int orientation, bool bigEndian = false);

} // namespace velmora::fixtures
