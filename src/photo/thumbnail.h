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
    // 3 PNG, 4 GIF, 5 BMP. True when a picture was drawn into the cell.
    bool LoadFromStream(const QByteArray &picStm, int imageType);

    // The cell rectangle a picture of w x h is drawn into.
    QRect FitRect(int w, int h) const;
    // A quarter turn clockwise.
    static QImage Rotate90(const QImage &source);

    const QImage &Thumb() const { return FThumb; }
    const QImage &Source() const { return FSrc; }

    bool LoadExifThumbnail(const QByteArray &stream);
    bool LoadJpegEighth(const QByteArray &stream);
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
