/*
 * Builds a little-endian mhfd database from Images and Albums, plus raw pixel blocks and picture
 * files for tests. Build wraps ImageList, AlbumList and an empty mhlf list in three mhsd holders
 * under a 132-byte mhfd header. For each image, ImageList writes an mhii record over mhod objects,
 * each holding an mhni reference and its file-name string. The free functions turn a QImage into
 * 16-bit RGB, UYVY or planar 4:2:0 YUV blocks. They can also turn it into a JPEG or TIFF file that
 * carries an embedded JPEG thumbnail and an optional orientation tag.
 */
#include "photodbwriter.h"

#include <QBuffer>
#include <QtEndian>

#include <libexif/exif-data.h>

#include <cmath>

namespace velmora::fixtures {

namespace {
// Both helpers write into bytes the array already holds, which is why records start as zeros of
// their full size.
void Put32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

void Put16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
}

QByteArray Zeros(int n)
{
    return QByteArray(n, '\0');
}

quint8 Clamp(double v)
{
    // Rounds to the nearest integer, then clamps the result to 0–255.
    return quint8(std::clamp(std::lround(v), 0L, 255L));
}

void RgbToYuv(QRgb rgb, int &y, int &u, int &v)
{
    const double r = qRed(rgb), g = qGreen(rgb), b = qBlue(rgb);
    // Studio-range coefficients: white (255, 255, 255) gives y 235 and u = v = 128, and black
    // gives y 16.
    y = Clamp(16 + 0.257 * r + 0.504 * g + 0.098 * b);
    u = Clamp(128 - 0.148 * r - 0.291 * g + 0.439 * b);
    v = Clamp(128 + 0.439 * r - 0.368 * g - 0.071 * b);
}
} // namespace

QByteArray TPhotoDbWriter::Tag(const char *tag) const
{
    QByteArray text(tag);
    return UpperCaseTags ? text.toUpper() : text;
}

QByteArray TPhotoDbWriter::StringObject(quint16 type, const QString &text) const
{
    QByteArray chars;
    // Type 1 is stored as UTF-8 with encoding value 1; every other type is stored as UTF-16LE with
    // encoding value 2.
    if (type == 1) {
        chars = text.toUtf8();
    } else {
        for (QChar c : text) {
            chars.append(char(c.unicode() & 0xFF));
            chars.append(char(c.unicode() >> 8));
        }
    }
    // Zero padding up to a multiple of 4. Example: "abc" as type 1 is 3 bytes, padded to 4, for a
    // total length of 24 + 12 + 4 = 40. The stored length at the start of the body counts the
    // bytes before padding.
    const int padded = int((chars.size() + 3) / 4 * 4);
    QByteArray object = Zeros(24);
    object.replace(0, 4, Tag("mhod"));
    Put32(object, 4, 24);
    Put32(object, 8, quint32(24 + 12 + padded));
    Put16(object, 12, type);
    QByteArray body = Zeros(12);
    Put32(body, 0, quint32(chars.size()));
    Put32(body, 4, type == 1 ? 1 : 2);
    return object + body + chars + Zeros(padded - int(chars.size()));
}

QByteArray TPhotoDbWriter::Reference(const TPhotoRef &ref) const
{
    const QByteArray name = StringObject(3, ref.FileName);
    // The 76-byte mhni header counts its one child at 12, and its total length takes in the name
    // object.
    QByteArray mhni = Zeros(76);
    mhni.replace(0, 4, Tag("mhni"));
    Put32(mhni, 4, 76);
    Put32(mhni, 8, quint32(76 + name.size()));
    Put32(mhni, 12, 1);
    // Format id, offset and size sit at 16–24, followed by the added rows and columns, height and
    // width as 16-bit values at 28–34.
    Put32(mhni, 16, ref.FormatId);
    Put32(mhni, 20, ref.Offset);
    Put32(mhni, 24, ref.Size);
    Put16(mhni, 28, ref.AddedRows);
    Put16(mhni, 30, ref.AddedColumns);
    Put16(mhni, 32, ref.Height);
    Put16(mhni, 34, ref.Width);
    QByteArray object = Zeros(24);
    object.replace(0, 4, Tag("mhod"));
    Put32(object, 4, 24);
    // The outer object's length covers the mhni and the name inside it, and its type field takes
    // ref.ObjectType.
    Put32(object, 8, quint32(24 + mhni.size() + name.size()));
    Put16(object, 12, ref.ObjectType);
    return object + mhni + name;
}

QByteArray TPhotoDbWriter::ImageList() const
{
    QByteArray images;
    for (const TDbImage &image : Images) {
        QByteArray children;
        for (const TPhotoRef &ref : image.Refs)
            children += Reference(ref);
        QByteArray mhii = Zeros(152);
        mhii.replace(0, 4, Tag("mhii"));
        Put32(mhii, 4, 152);
        Put32(mhii, 8, quint32(152 + children.size()));
        Put32(mhii, 12, quint32(image.Refs.size()));
        Put32(mhii, 16, image.Id);
        // The 64-bit song id is split into a low half at 20 and a high half at 24.
        Put32(mhii, 20, quint32(image.SongId));
        Put32(mhii, 24, quint32(image.SongId >> 32));
        images += mhii + children;
    }
    QByteArray list = Zeros(92);
    list.replace(0, 4, Tag("mhli"));
    Put32(list, 4, 92);
    Put32(list, 8, quint32(Images.size()));
    return list + images;
}

QByteArray TPhotoDbWriter::AlbumList() const
{
    QByteArray albums;
    for (const TDbAlbum &album : Albums) {
        QByteArray children;
        // With NoNameObject the name object is left out, and the object count at 12 becomes 0.
        if (!album.NoNameObject)
            children += StringObject(1, album.Name);
        for (quint32 id : album.ImageIds) {
            QByteArray item = Zeros(40);
            item.replace(0, 4, Tag("mhia"));
            Put32(item, 4, 40);
            Put32(item, 8, 40);
            Put32(item, 16, id);
            children += item;
        }
        // Foreign items use the literal "mhzz" tag, so UpperCaseTags does not change them.
        for (int f = 0; f < album.ForeignItems; ++f) {
            QByteArray item = Zeros(40);
            item.replace(0, 4, "mhzz");
            Put32(item, 4, 40);
            Put32(item, 8, 40);
            Put32(item, 16, 0xBADBAD);
            children += item;
        }
        QByteArray mhba = Zeros(148);
        mhba.replace(0, 4, Tag("mhba"));
        Put32(mhba, 4, 148);
        Put32(mhba, 8, quint32(148 + children.size()));
        Put32(mhba, 12, album.NoNameObject ? 0 : 1);
        // The item count includes the foreign items, so a reader sees them among the album's
        // entries.
        Put32(mhba, 16, quint32(album.ImageIds.size() + album.ForeignItems));
        albums += mhba + children;
    }
    QByteArray list = Zeros(92);
    list.replace(0, 4, Tag("mhla"));
    Put32(list, 4, 92);
    Put32(list, 8, quint32(Albums.size()));
    return list + albums;
}

QByteArray TPhotoDbWriter::Build() const
{
    auto holder = [&](quint32 type, const QByteArray &content) {
        QByteArray header = Zeros(96);
        header.replace(0, 4, Tag("mhsd"));
        Put32(header, 4, 96);
        Put32(header, 8, quint32(96 + content.size()));
        Put16(header, 12, quint16(type));
        return header + content;
    };
    // The datasets are always types 1, 2 and 3 in that order. Type 3 holds only 92 bytes that
    // start with "mhlf" and are zero otherwise.
    const QByteArray body = holder(1, ImageList()) + holder(2, AlbumList()) + holder(3, QByteArray("mhlf") + Zeros(88));
    QByteArray header = Zeros(132);
    header.replace(0, 4, Tag("mhfd"));
    Put32(header, 4, 132);
    Put32(header, 8, quint32(132 + body.size()));
    Put32(header, 20, 3);
    return header + body;
}

QByteArray Rgb565Block(const QImage &picture, bool fiveFiveFive)
{
    // Converted to RGB32 so that pixel() returns packed colours for any input format.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray block(image.width() * image.height() * 2, '\0');
    int at = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x, at += 2) {
            const QRgb c = image.pixel(x, y);
            // Example: pure red is 0xF800 in 5-6-5 and 0x7C00 in 5-5-5; the low bits of each
            // channel are dropped. Each value is stored little-endian, row by row.
            const quint16 w = fiveFiveFive
                ? quint16(((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3))
                : quint16(((qRed(c) >> 3) << 11) | ((qGreen(c) >> 2) << 5) | (qBlue(c) >> 3));
            Put16(block, at, w);
        }
    return block;
}

QByteArray SwappedRgb565Block(const QImage &picture)
{
    // The 5-6-5 form with each pair of bytes swapped, which makes it big-endian.
    QByteArray block = Rgb565Block(picture);
    for (int i = 0; i + 1 < block.size(); i += 2)
        std::swap(block[i], block[i + 1]);
    return block;
}

QByteArray InterlacedUyvyBlock(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // The size is fixed at 720 × 480 with 2 bytes per pixel, and pixels are read at those
    // coordinates whatever the picture's size.
    QByteArray block(720 * 480 * 2, '\0');
    int at = 0;
    for (int field = 0; field < 2; ++field)
        for (int line = field; line < 480; line += 2)
            for (int x = 0; x < 720; x += 2, at += 4) {
                int y0, u0, v0, y1, u1, v1;
                RgbToYuv(image.pixel(x, line), y0, u0, v0);
                RgbToYuv(image.pixel(x + 1, line), y1, u1, v1);
                // Each pair of pixels shares one U and one V, the averages of the two, stored in U
                // Y0 V Y1 order.
                block[at] = char((u0 + u1) / 2);
                block[at + 1] = char(y0);
                block[at + 2] = char((v0 + v1) / 2);
                block[at + 3] = char(y1);
            }
    return block;
}

QByteArray Planar420Block(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // The Y plane is 720 × 480 at 0, the U plane 360 × 240 at 345600 and the V plane at 432000.
    // These end at 518400, and the remaining bytes stay zero.
    QByteArray block(691200, '\0');
    for (int j = 0; j < 480; ++j)
        for (int i = 0; i < 720; ++i) {
            int y, u, v;
            RgbToYuv(image.pixel(i, j), y, u, v);
            block[720 * j + i] = char(y);
            // Chroma is taken from the top-left pixel of each 2 × 2 square, not averaged.
            if (j % 2 == 0 && i % 2 == 0) {
                block[345600 + 360 * (j / 2) + i / 2] = char(u);
                block[432000 + 360 * (j / 2) + i / 2] = char(v);
            }
        }
    return block;
}

QByteArray JpegWithExifThumbnail(const QImage &picture, const QImage &thumbnail, int orientation)
{
    auto jpeg = [](const QImage &image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        return bytes;
    };
    const QByteArray main = jpeg(picture);
    const QByteArray thumb = thumbnail.isNull() ? QByteArray() : jpeg(thumbnail);

    ExifData *exif = exif_data_new();
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    // An orientation of 0 or below writes no orientation entry.
    if (orientation > 0) {
        ExifEntry *entry = exif_entry_new();
        exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
        exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
        exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, ExifShort(orientation));
        exif_entry_unref(entry);
    }
    // A null thumbnail writes the EXIF block without one.
    if (!thumbnail.isNull()) {
        // The thumbnail JPEG bytes are copied into the ExifData buffer that exif_data_save_data
        // writes out as the EXIF thumbnail.
        exif->data = static_cast<unsigned char *>(malloc(size_t(thumb.size())));
        memcpy(exif->data, thumb.constData(), size_t(thumb.size()));
        exif->size = unsigned(thumb.size());
    }
    unsigned char *saved = nullptr;
    unsigned int savedSize = 0;
    exif_data_save_data(exif, &saved, &savedSize);
    exif_data_unref(exif);

    // SOI, then an APP1 segment holding "Exif\0\0" and the data, then the rest.
    QByteArray app1("\xFF\xE1", 2);
    // The segment length counts its own two bytes and the data, but not the marker, so the saved
    // EXIF must stay below 65534 bytes.
    const quint16 length = quint16(savedSize + 2);
    app1.append(char(length >> 8));
    app1.append(char(length & 0xFF));
    app1.append(reinterpret_cast<const char *>(saved), int(savedSize));
    free(saved);
    // main.left(2) is the SOI marker, and the APP1 segment goes directly after it.
    return main.left(2) + app1 + main.mid(2);
}

QByteArray TiffWithThumbnail(const QImage &thumbnail, int orientation, bool bigEndian)
{
    QByteArray jpeg;
    if (!thumbnail.isNull()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        thumbnail.save(&buffer, "JPEG", 90);
    }
    QByteArray file;
    auto u16 = [&](quint32 v) {
        const char b[2] = {char(bigEndian ? v >> 8 : v), char(bigEndian ? v : v >> 8)};
        file.append(b, 2);
    };
    auto u32 = [&](quint32 v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    // Each IFD entry is 12 bytes: tag, type, a count of 1 and a 4-byte value field. A type-3 value
    // fills the first two bytes, with zeros after it.
    auto entry = [&](quint32 tag, quint32 type, quint32 value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == 3) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    file += bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    u32(8);
    const int firstEntries = orientation ? 3 : 2;
    // The second IFD comes right after the first: 8, the 2-byte count, 12 bytes per entry and the
    // 4-byte link. Example: with an orientation, 8 + 2 + 36 + 4 = 50.
    const quint32 second = 8 + 2 + 12 * firstEntries + 4;
    u16(firstEntries);
    // The size tags are fixed at 3000 × 2000 whatever the thumbnail's size.
    entry(256, 4, 3000); // width
    entry(257, 4, 2000); // height
    if (orientation)
        entry(0x0112, 3, quint32(orientation));
    // The link is 0 when there is no thumbnail, which ends the chain after the first IFD.
    u32(jpeg.isEmpty() ? 0 : second);
    if (!jpeg.isEmpty()) {
        // The JPEG starts after the second IFD's two entries and its zero link, at second + 30,
        // for example 80 when an orientation is written.
        const quint32 data = second + 2 + 12 * 2 + 4;
        u16(2);
        entry(0x0201, 4, data);
        entry(0x0202, 4, quint32(jpeg.size()));
        u32(0);
        file += jpeg;
    }
    return file;
}

} // namespace velmora::fixtures
