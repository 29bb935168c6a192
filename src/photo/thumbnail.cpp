/*
 * Draws a reduced copy of a picture into a fixed-size white cell (FThumb), scaled to fit and
 * centred. LoadFromStream tries decoders by the numeric image type, moving to the next only when
 * one fails: the EXIF-embedded JPEG, the JPEG named by a TIFF's second directory, a libjpeg decode
 * scaled down while decoding, or a Qt image reader. Each successful loader turns the picture by
 * its orientation tag, keeps it in FSrc and calls Draw, which paints over the cell without
 * clearing it. The callers clear the cell first.
 */
#include "thumbnail.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <libexif/exif-data.h>

namespace velmora {

namespace {

// Manager must stay the first member, so the err pointer libjpeg passes back can be cast to the
// whole struct to reach Jump.
struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// Jumps back to the setjmp in DecodeJpeg, so a corrupt stream makes it return a null image instead
// of letting libjpeg's default handler end the process.
void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError *>(info->err)->Jump, 1);
}

// Drops libjpeg's warnings instead of printing them.
void OnJpegMessage(j_common_ptr) {}

// In the default rounding mode, ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value)
{
    return int(std::nearbyint(value));
}
} // namespace

// The image is at least 1×1 even for a zero or negative cell, but FitRect uses the unclamped
// sizes.
TThumbnail::TThumbnail(int thumbnailWidth, int thumbnailHeight)
    : FThumb(std::max(1, thumbnailWidth), std::max(1, thumbnailHeight), QImage::Format_RGB32),
      FThumbWidth(thumbnailWidth), FThumbHeight(thumbnailHeight)
{
    FThumb.fill(Qt::white);
}

bool TThumbnail::LoadFromStream(const QByteArray &picStm, int imageType)
{
    FThumb.fill(Qt::white);
    // Each alternative runs only if the one before it returned false, so ExifOrientation parses
    // the stream only when there is no usable embedded thumbnail.
    switch (imageType) {
    case 1: return LoadExifThumbnail(picStm) || LoadJpegEighth(picStm, ExifOrientation(picStm));
    case 2: return LoadTiffThumbnail(picStm) || LoadExifThumbnail(picStm) || LoadTiffReduced(picStm);
    case 3: return LoadWithReader(picStm, "PNG");
    case 4: return LoadWithReader(picStm, "GIF");
    case 5: return LoadWithReader(picStm, "BMP");
    // Unknown types return false and leave the cell plain white.
    default: return false;
    }
}

QRect TThumbnail::FitRect(int w, int h) const
{
    const int cellW = FThumbWidth, cellH = FThumbHeight;
    if (w <= 0 || h <= 0)
        return {};
    // Portrait pictures fill the cell's height, others its width. With a 100×75 cell and a 300×400
    // picture: w = round(75/400*300) = 56 and h = 75, giving x = 22 and y = 0.
    if (w < h) {
        w = RoundHalfEven(double(cellH) / h * w);
        h = cellH;
    } else {
        h = RoundHalfEven(double(cellW) / w * h);
        w = cellW;
    }
    const int x = (cellW - w) / 2, y = (cellH - h) / 2;
    return QRect(x, y, w, h);
}

// Turns the picture a quarter turn clockwise: pixel (x, y) goes to column h-1-y of row x, so the
// top-left pixel lands top-right.
QImage TThumbnail::Rotate90(const QImage &source)
{
    // After converting to RGB32, every row can be read as QRgb words whatever the source format
    // was.
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    const int w = src.width(), h = src.height();
    QImage turned(h, w, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(src.constScanLine(y));
        for (int x = 0; x < w; ++x)
            reinterpret_cast<QRgb *>(turned.scanLine(x))[h - 1 - y] = line[x];
    }
    return turned;
}

QImage TThumbnail::Orient(const QImage &source, int orientation)
{
    // Uses the EXIF orientation values. 6 needs a clockwise quarter turn, and 8 the clockwise turn
    // plus a half turn. 1, 0 and any other value return the picture unchanged.
    switch (orientation) {
    case 2: return source.mirrored(true, false);
    case 3: return source.mirrored(true, true);
    case 4: return source.mirrored(false, true);
    case 5: return Rotate90(source).mirrored(true, false);
    case 6: return Rotate90(source);
    case 7: return Rotate90(source).mirrored(false, true);
    case 8: return Rotate90(source).mirrored(true, true);
    default: return source;
    }
}

namespace {
int OrientationOf(ExifData *exif)
{
    ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // A missing or malformed entry, or a value outside 1..8, counts as 1 (upright).
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data || entry->size < 2)
        return 1;
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    return value >= 1 && value <= 8 ? value : 1;
}
} // namespace

int TThumbnail::ExifOrientation(const QByteArray &stream)
{
    ExifData *exif = exif_data_new_from_data(reinterpret_cast<const unsigned char *>(stream.constData()),
                                             unsigned(stream.size()));
    // Data without an EXIF block gives 1.
    if (!exif)
        return 1;
    const int orientation = OrientationOf(exif);
    exif_data_unref(exif);
    return orientation;
}

void TThumbnail::DrawPicture(const QImage &picture)
{
    FThumb.fill(Qt::white);
    // FSrc keeps the unscaled source, and the cell gets its scaled copy.
    FSrc = picture;
    Draw(FSrc);
}

void TThumbnail::Draw(const QImage &picture)
{
    // Paints over whatever FThumb already holds, so every caller clears the cell beforehand.
    QPainter painter(&FThumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(FitRect(picture.width(), picture.height()), picture);
}

bool TThumbnail::LoadExifThumbnail(const QByteArray &stream)
{
    ExifData *exif = exif_data_new_from_data(reinterpret_cast<const unsigned char *>(stream.constData()),
                                             unsigned(stream.size()));
    if (!exif)
        return false;
    bool drawn = false;
    // Here libexif holds the embedded thumbnail's bytes; without them the caller falls back to
    // decoding the whole file.
    if (exif->data && exif->size > 0) {
        // Decoded no larger than the cell needs.
        const QImage embedded = DecodeJpeg(reinterpret_cast<const char *>(exif->data), qint64(exif->size),
                                           std::max(FThumbWidth, FThumbHeight));
        if (!embedded.isNull()) {
            // The embedded thumbnail is turned by the orientation tag of the same EXIF block.
            FSrc = Orient(embedded, OrientationOf(exif));
            Draw(FSrc);
            drawn = true;
        }
    }
    exif_data_unref(exif);
    return drawn;
}

QImage TThumbnail::DecodeJpeg(const char *data, qint64 size, int minSide)
{
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    error.Manager.output_message = OnJpegMessage;
    QImage decoded;
    // Control comes back here with a nonzero value when OnJpegError jumps, at any later libjpeg
    // call. The decoder is destroyed and a null image returned.
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(data), (unsigned long)size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    // The decoder scales while it decodes: an eighth (or a half, a quarter)
    // of the pixels in each direction costs a fraction of a full decode.
    // The largest reduction whose longer side still covers minSide.
    const unsigned longer = std::max(info.image_width, info.image_height);
    // Halves the reduction until the longer side reaches minSide. For 4000×3000 with minSide 160,
    // 4000/8 = 500 is enough, giving 500×375. With minSide 800, 500 falls short, so the
    // denominator becomes 4 and the result is 1000×750.
    unsigned denom = 8;
    while (denom > 1 && minSide > 0 && longer / denom < unsigned(minSide))
        denom /= 2;
    // A minSide of 0 or less always means an eighth.
    if (minSide <= 0)
        denom = 8;
    info.scale_num = 1;
    info.scale_denom = denom;
    // RGB output is three bytes per pixel, matching Format_RGB888, so scanlines are written
    // straight into the image's rows.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    decoded = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoded.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return decoded;
}

bool TThumbnail::LoadJpegEighth(const QByteArray &stream, int orientation)
{
    // Asking for minSide 0 decodes at an eighth of each side.
    const QImage decoded = DecodeJpeg(stream.constData(), stream.size(), 0);
    if (decoded.isNull())
        return false;
    FSrc = Orient(decoded, orientation);
    Draw(FSrc);
    return true;
}

namespace {

// Reads the little- or big-endian words of a TIFF file, answering 0 past
// its end.
class TTiffReader {
public:
    // Keeps only a reference, so the byte array must outlive the reader.
    explicit TTiffReader(const QByteArray &bytes) : FBytes(bytes) {}

    bool ReadHeader()
    {
        // Eight bytes cover the byte-order mark, the magic number and the first directory's
        // offset.
        if (FBytes.size() < 8)
            return false;
        if (FBytes.startsWith("II*\0"))
            FBigEndian = false;
        else if (FBytes.startsWith(QByteArray("MM\0*", 4)))
            FBigEndian = true;
        else
            return false;
        return true;
    }

    quint32 U16(qint64 at) const
    {
        // Reads beyond the data answer 0, so a bad offset looks like an empty directory or an
        // absent tag.
        if (at < 0 || at + 2 > FBytes.size())
            return 0;
        const quint32 first = uchar(FBytes.at(at));
        const quint32 second = uchar(FBytes.at(at + 1));
        return FBigEndian ? first << 8 | second : second << 8 | first;
    }

    quint32 U32(qint64 at) const
    {
        if (at < 0 || at + 4 > FBytes.size())
            return 0;
        return FBigEndian ? U16(at) << 16 | U16(at + 2) : U16(at + 2) << 16 | U16(at);
    }

    // The value of a SHORT or LONG entry with the tag in the directory at
    // ifd; 0 when there is none.
    quint32 Value(qint64 ifd, quint32 tag) const
    {
        // A directory is a 16-bit entry count followed by 12-byte entries of tag, type, count and
        // value. A SHORT (3) or LONG (4) value sits inline at offset 8.
        const quint32 entries = U16(ifd);
        for (quint32 i = 0; i < entries; ++i) {
            const qint64 entry = ifd + 2 + 12 * qint64(i);
            if (entry + 12 > FBytes.size())
                break;
            if (U16(entry) != tag)
                continue;
            const quint32 type = U16(entry + 2);
            // Any other type reads as 0, the same as a missing tag.
            return type == 3 ? U16(entry + 8) : type == 4 ? U32(entry + 8) : 0;
        }
        return 0;
    }

    // The directory after the one at ifd; 0 at the last.
    qint64 NextDirectory(qint64 ifd) const { return U32(ifd + 2 + 12 * qint64(U16(ifd))); }

private:
    const QByteArray &FBytes;
    bool FBigEndian = false;
};

constexpr quint32 kTagOrientation = 0x0112;
constexpr quint32 kTagJpegOffset = 0x0201;  // JPEGInterchangeFormat
constexpr quint32 kTagJpegLength = 0x0202;  // JPEGInterchangeFormatLength

} // namespace

bool TThumbnail::LoadTiffThumbnail(const QByteArray &stream)
{
    // A camera's TIFF file keeps its reduced copy as a JPEG named by the
    // second directory (IFD1) of the file itself, not inside an EXIF block.
    TTiffReader tiff(stream);
    if (!tiff.ReadHeader())
        return false;
    const qint64 first = tiff.U32(4);
    const qint64 second = first > 0 ? tiff.NextDirectory(first) : 0;
    // A second directory that points back to the first is rejected.
    if (second <= 0 || second == first)
        return false;
    const qint64 offset = tiff.Value(second, kTagJpegOffset);
    const qint64 length = tiff.Value(second, kTagJpegLength);
    // The JPEG must lie wholly inside the stream. The 64-bit sum cannot overflow for 32-bit
    // fields.
    if (offset <= 0 || length <= 0 || offset + length > stream.size())
        return false;
    QImage embedded = QImage::fromData(stream.mid(offset, length), "JPEG");
    if (embedded.isNull())
        return false;
    // A missing tag gives 0, which Orient leaves upright.
    FSrc = Orient(embedded, int(tiff.Value(first, kTagOrientation)));
    Draw(FSrc);
    return true;
}

bool TThumbnail::LoadTiffReduced(const QByteArray &stream)
{
    // Where the image formats plugin reads TIFF, the picture itself, stood
    // up by the orientation of its first directory.
    TTiffReader tiff(stream);
    // The orientation is read from the raw bytes because LoadWithReader returns only pixels. A
    // stream without a TIFF header counts as upright.
    const int orientation = tiff.ReadHeader() ? int(tiff.Value(tiff.U32(4), kTagOrientation)) : 1;
    if (!LoadWithReader(stream, "TIFF"))
        return false;
    // Redrawn only when turned. The cell is cleared because the turned picture may not cover the
    // upright one drawn a moment before.
    if (orientation > 1) {
        FThumb.fill(Qt::white);
        FSrc = Orient(FSrc, orientation);
        Draw(FSrc);
    }
    return true;
}

bool TThumbnail::LoadWithReader(const QByteArray &stream, const char *format)
{
    QBuffer buffer;
    buffer.setData(stream);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // Orientation is left to this class (LoadTiffReduced turns TIFFs afterwards), so the reader
    // must not apply it too.
    reader.setAutoTransform(false);
    const QImage picture = reader.read(); // the first frame of an animation
    if (picture.isNull())
        return false;
    FSrc = picture;
    Draw(FSrc);
    return true;
}

} // namespace velmora
