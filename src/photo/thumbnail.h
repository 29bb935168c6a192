#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

namespace velmora {

// A camera-roll picture file turned into a preview of a fixed cell size.
// JPEG files are tried through their embedded EXIF thumbnail first and
// otherwise decoded at one-eighth scale, so full-size photos preview cheaply.
class TThumbnail {
public:
    TThumbnail(int thumbnailWidth, int thumbnailHeight);

    // imageType as the device's ReadImageFile gives it: 1 JPEG, 2 TIFF,
    // 3 PNG, 4 GIF, 5 BMP (HEIF files go through the preview reader). True
    // when a picture was drawn into the cell.
    bool LoadFromStream(const QByteArray &picStm, int imageType);

    // The cell rectangle a picture of w x h is drawn into.
    QRect FitRect(int w, int h) const;
    // A quarter turn clockwise.
    static QImage Rotate90(const QImage &source);
    // The picture stood up as the EXIF orientation (tag 274, 1..8) of the
    // camera says: 2 mirrored, 3 half turn, 4 flipped, 5 mirrored across the
    // main diagonal, 6 quarter turn clockwise, 7 across the other diagonal,
    // 8 quarter turn anticlockwise; 1 and unknown values leave it as it is.
    static QImage Orient(const QImage &source, int orientation);
    // The orientation of the main picture in the EXIF block of a JPEG
    // file's head; 1 when it names none.
    static int ExifOrientation(const QByteArray &stream);

    const QImage &Thumb() const { return FThumb; }
    const QImage &Source() const { return FSrc; }

    bool LoadExifThumbnail(const QByteArray &stream);
    // A JPEG file decoded by libjpeg, reduced while decoding (by 2, 4 or 8)
    // as far as its longer side stays at least minSide; minSide 0 takes an
    // eighth. Null on a decoding error.
    static QImage DecodeJpeg(const char *data, qint64 size, int minSide);
    // Decodes at one eighth while decoding, stood up by orientation.
    bool LoadJpegEighth(const QByteArray &stream, int orientation = 1);
    // Draws a picture that is already upright into the cell.
    void DrawPicture(const QImage &picture);
    // The JPEG copy named by the second directory of a TIFF file.
    bool LoadTiffThumbnail(const QByteArray &stream);
    bool LoadTiffReduced(const QByteArray &stream);
    bool LoadWithReader(const QByteArray &stream, const char *format);

private:
    void Draw(const QImage &picture);

    QImage FSrc;
    QImage FThumb;
    int FThumbWidth;
    int FThumbHeight;
};

} // namespace velmora
