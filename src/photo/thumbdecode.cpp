// Decoding the blocks of the device's thumbnail files (.ithmb) into images.
#include "photodb.h"

#include <QBuffer>

#include "ipoddevice.h"
#include "thumbnail.h"

#include <QtEndian>

#include <array>
#include <cfenv>
#include <cmath>

namespace velmora {

namespace {
constexpr int kBmpHeaderBytes = 66;
// Bytes at the end of each block of an iOS thumbnail file that are not pixels.
constexpr int kIosBlockTrailer = 28;

// 16-bit pixel masks: 5-6-5 on mounted iPods, 5-5-5 on iOS devices.
constexpr quint32 kMask565[3] = {0xF800, 0x07E0, 0x001F};
constexpr quint32 kMask555[3] = {0x7C00, 0x03E0, 0x001F};

// 1023: 176 x 132 pixels of big-endian words.
constexpr int kSwappedWords = 23232;
constexpr int kSwappedWidth = 176, kSwappedHeight = 132;
// 1019: 720 x 480 UYVY, fields of 240 lines; 8 columns cut on each side.
constexpr int kUyvyLineBytes = 1440, kUyvyFieldLines = 240;
constexpr int kUyvyWidth = 704, kUyvyHeight = 480, kUyvyCut = 8;
constexpr int kUyvyOutWidth = 640, kUyvyOutHeight = 480;
// 1067: 720 x 480 planar 4:2:0.
constexpr int kPlanarBytes = 691200, kPlanarU = 345600, kPlanarV = 432000;
constexpr int kPlanarWidth = 720, kPlanarHeight = 480;

void PutU32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

void PutU16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
}

// The bitmap header of a 16-bit bit-field picture stored top to bottom.
QByteArray BitmapHeader(int width, int height, int pixelBytes, bool fiveFiveFive)
{
    QByteArray header(kBmpHeaderBytes, '\0');
    header[0] = 'B';
    header[1] = 'M';
    PutU32(header, 2, quint32(pixelBytes + kBmpHeaderBytes));
    PutU32(header, 10, kBmpHeaderBytes);
    PutU32(header, 14, 40);
    PutU32(header, 18, quint32(width));
    PutU32(header, 22, quint32(-height));
    PutU16(header, 26, 1);
    PutU16(header, 28, 16);
    PutU32(header, 30, 3);
    PutU32(header, 34, quint32(pixelBytes));
    const quint32 *masks = fiveFiveFive ? kMask555 : kMask565;
    for (int i = 0; i < 3; ++i)
        PutU32(header, 54 + 4 * i, masks[i]);
    return header;
}

struct TRgb {
    quint8 R, G, B;
};

// The two YUV decoders differ in two constants; each keeps its own. The
// sums are rounded as extended precision rounds them: red and blue depend
// on two bytes each and come from tables made once in extended precision;
// green is summed exactly in integer thousandths from three small tables,
// and only an exact half, where extended precision's own error decides, is
// summed again in extended precision.
template <bool kUyvy>
class TYuvConverter {
public:
    static constexpr long double kGreenU = kUyvy ? 0.392L : 0.391L;
    static constexpr long double kBlueU = kUyvy ? 2.017L : 2.018L;

    static const TYuvConverter &Instance()
    {
        static const TYuvConverter converter;
        return converter;
    }

    TRgb Convert(int y, int u, int v) const
    {
        // The green sum in thousandths, exactly: every coefficient has three
        // decimals. Only an exact half can round apart in extended precision
        // (anything else lies a thousandth or more from a half), so only a
        // half is summed again that way.
        // Kept above zero by a bias of 200 whole units, so one unsigned
        // division by a constant gives whole part and remainder.
        const unsigned thousandths = unsigned(FGreenY[y] - FGreenU[u] - FGreenV[v]);
        const unsigned whole = thousandths / 1000, remainder = thousandths - whole * 1000;
        quint8 green;
        if (remainder == 500) [[unlikely]] {
            green = TIpodPhotoDb::ClampByte(1.164L * (y - 16) - kGreenU * (u - 128) - 0.813L * (v - 128));
        } else {
            const int nearest = int(whole) - kGreenBias + (remainder > 500 ? 1 : 0);
            green = quint8(nearest > 255 ? 255 : nearest < 0 ? 0 : nearest);
        }
        return {FRed[(y << 8) | v], green, FBlue[(y << 8) | u]};
    }

private:
    TYuvConverter()
    {
        for (int y = 0; y < 256; ++y)
            for (int c = 0; c < 256; ++c) {
                FRed[(y << 8) | c] = TIpodPhotoDb::ClampByte(1.164L * (y - 16) + 1.596L * (c - 128));
                FBlue[(y << 8) | c] = TIpodPhotoDb::ClampByte(1.164L * (y - 16) + kBlueU * (c - 128));
            }
        for (int c = 0; c < 256; ++c) {
            FGreenY[c] = 1164 * (c - 16) + 1000 * kGreenBias;
            FGreenU[c] = (kUyvy ? 392 : 391) * (c - 128);
            FGreenV[c] = 813 * (c - 128);
        }
    }

    // The smallest green sum is -171532 thousandths.
    static constexpr int kGreenBias = 200;
    std::array<int, 256> FGreenY, FGreenU, FGreenV;
    std::array<quint8, 65536> FRed;
    std::array<quint8, 65536> FBlue;
};

template <bool kUyvy>
TRgb YuvToRgb(int y, int u, int v)
{
    return TYuvConverter<kUyvy>::Instance().Convert(y, u, v);
}
} // namespace

quint8 TIpodPhotoDb::ClampByte(long double value)
{
    // Nearest integer, halves to even (the default rounding mode).
    const long double rounded = std::nearbyint(value);
    if (rounded > 255)
        return 255;
    if (rounded < 0)
        return 0;
    return quint8(rounded);
}

void TIpodPhotoDb::BuildBmpHeader(bool preview)
{
    const bool ios = Device && Device->IsIosDevice;
    if (preview) {
        const int pixels = PreviewFormat.BlockSize - (PreviewFormat.NamedFile ? kIosBlockTrailer : 0);
        BmpHeader = BitmapHeader(PreviewFormat.Width, PreviewFormat.Height, pixels, ios);
    } else {
        BmpHeader = BitmapHeader(ExportFormat.Width, ExportFormat.Height, ExportFormat.BlockSize, ios);
    }
}

QImage TIpodPhotoDb::DecodeBitmapBlock(const QByteArray &block, bool preview)
{
    BuildBmpHeader(preview);
    // The pixels are read with the block's own row length (width x 2 bytes):
    // a bitmap reader would expect rows padded to four bytes and shear a
    // picture of odd width.
    const TPhotoInfo &format = preview ? PreviewFormat : ExportFormat;
    return Decode16Bit(block, format.Width, format.Height, Device && Device->IsIosDevice);
}

QImage TIpodPhotoDb::Decode16Bit(const QByteArray &block, int width, int height, bool fiveFiveFive)
{
    if (width <= 0 || height <= 0 || qint64(width) * height > qint64(1) << 26)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    // Pixels the block is too short for stay black.
    image.fill(Qt::black);
    const uchar *in = reinterpret_cast<const uchar *>(block.constData());
    const qsizetype words = block.size() / 2;
    // Each channel value times 256 / (its largest value + 1), as the bitmap
    // reader scales bit fields.
    for (int y = 0; y < height; ++y) {
        const qsizetype rowStart = qsizetype(y) * width;
        if (rowStart >= words)
            break;
        const int columns = int(std::min<qsizetype>(width, words - rowStart));
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const quint16 w = qFromLittleEndian<quint16>(in + 2 * (rowStart + x));
            int r, g, b;
            if (fiveFiveFive) {
                r = ((w >> 10) & 31) * 8;
                g = ((w >> 5) & 31) * 8;
            } else {
                r = ((w >> 11) & 31) * 8;
                g = ((w >> 5) & 63) * 4;
            }
            b = (w & 31) * 8;
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

QImage TIpodPhotoDb::DecodeSwappedBlock(const QByteArray &block)
{
    // Never more words than the picture has, whatever the block size says.
    QByteArray words(kSwappedWords * 2, '\0');
    const qsizetype bytes = std::min<qsizetype>({block.size(), qsizetype(ExportFormat.BlockSize), words.size()});
    for (qsizetype i = 0; i + 1 < bytes; i += 2) {
        words[i] = block[i + 1];
        words[i + 1] = block[i];
    }
    BlockStream = BitmapHeader(kSwappedWidth, kSwappedHeight, kSwappedWords * 2, Device && Device->IsIosDevice) + words;
    return QImage::fromData(BlockStream, "BMP");
}

void TIpodPhotoDb::DecodeUyvyField(const QByteArray &block, int field, QImage &target)
{
    const uchar *data = reinterpret_cast<const uchar *>(block.constData());
    for (int i = 0; i < kUyvyFieldLines; ++i) {
        const qsizetype lineStart = (qsizetype(field) * kUyvyFieldLines + i) * kUyvyLineBytes;
        if (lineStart + kUyvyLineBytes > block.size())
            return; // a short block leaves the rest of the picture black
        const uchar *line = data + lineStart;
        uchar *out = target.scanLine(field + 2 * i);
        for (int x = kUyvyCut; x < kUyvyWidth + kUyvyCut; ++x) {
            const int y = line[2 * x + 1];
            const int u = x % 2 == 0 ? line[2 * x] : line[2 * x - 2];
            const int v = x % 2 == 0 ? line[2 * x + 2] : line[2 * x];
            const TRgb rgb = YuvToRgb<true>(y, u, v);
            uchar *pixel = out + 3 * (x - kUyvyCut);
            pixel[0] = rgb.R;
            pixel[1] = rgb.G;
            pixel[2] = rgb.B;
        }
    }
}

QImage TIpodPhotoDb::DecodeUyvyBlock(const QByteArray &block)
{
    QImage interlaced(kUyvyWidth, kUyvyHeight, QImage::Format_RGB888);
    interlaced.fill(Qt::black);
    DecodeUyvyField(block, 0, interlaced);
    DecodeUyvyField(block, 1, interlaced);
    QImage picture(kUyvyOutWidth, kUyvyOutHeight, QImage::Format_RGB888);
    ResizeBilinear(interlaced, picture);
    return picture;
}

QImage TIpodPhotoDb::DecodePlanarBlock(const QByteArray &block)
{
    QByteArray buffer(kPlanarBytes, '\0');
    std::memcpy(buffer.data(), block.constData(), size_t(std::min<qsizetype>(block.size(), kPlanarBytes)));
    const uchar *data = reinterpret_cast<const uchar *>(buffer.constData());
    QImage picture(kPlanarWidth, kPlanarHeight, QImage::Format_RGB888);
    const TYuvConverter<false> &converter = TYuvConverter<false>::Instance();
    for (int j = 0; j < kPlanarHeight; ++j) {
        uchar *out = picture.scanLine(j);
        const uchar *luma = data + kPlanarWidth * j;
        const uchar *blue = data + kPlanarU + 360 * (j / 2);
        const uchar *red = data + kPlanarV + 360 * (j / 2);
        for (int i = 0; i < kPlanarWidth; ++i) {
            const TRgb rgb = converter.Convert(luma[i], blue[i / 2], red[i / 2]);
            out[3 * i] = rgb.R;
            out[3 * i + 1] = rgb.G;
            out[3 * i + 2] = rgb.B;
        }
    }
    return picture;
}

void TIpodPhotoDb::ResizeBilinear(const QImage &source, QImage &target)
{
    const QImage src = source.format() == QImage::Format_RGB888 ? source : source.convertToFormat(QImage::Format_RGB888);
    if (target.format() != QImage::Format_RGB888)
        target = target.convertToFormat(QImage::Format_RGB888);
    const int sw = src.width(), sh = src.height(), dw = target.width(), dh = target.height();
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;
    // 16.16 fixed point steps through the source.
    const quint32 xstep = quint32((qint64(sw) << 16) / dw);
    const quint32 ystep = quint32((qint64(sh) << 16) / dh);
    quint32 sy = 0;
    for (int y = 0; y < dh; ++y, sy += ystep) {
        const int top = std::min(int(sy >> 16), sh - 1);
        const int bottom = top + 1 < sh ? top + 1 : top;
        const quint32 fy = sy & 65535, ify = 65535 - fy;
        const uchar *topLine = src.constScanLine(top);
        const uchar *bottomLine = src.constScanLine(bottom);
        uchar *out = target.scanLine(y);
        quint32 sx = 0;
        for (int x = 0; x < dw; ++x, sx += xstep) {
            const int left = std::min(int(sx >> 16), sw - 1);
            // The last column has no right neighbour: its weight is taken
            // from the column itself, so nothing past the line is read.
            const int right = std::min(left + 1, sw - 1);
            const quint32 fx = sx & 65535;
            const quint32 wTR = (ify * fx) >> 16, wTL = ify - wTR;
            const quint32 wBR = (fy * fx) >> 16, wBL = fy - wBR;
            for (int c = 0; c < 3; ++c) {
                const quint32 value = topLine[3 * left + c] * wTL + topLine[3 * right + c] * wTR
                    + bottomLine[3 * left + c] * wBL + bottomLine[3 * right + c] * wBR;
                out[3 * x + c] = uchar(value >> 16);
            }
        }
    }
}

QString TIpodPhotoDb::ThumbFileName(const TPhotoInfo &format, int fileNumber)
{
    if (format.NamedFile)
        return format.FileName;
    return QStringLiteral("F%1_%2").arg(format.FormatId).arg(fileNumber);
}

bool TIpodPhotoDb::ReadBlock(const QString &file, qint64 size, qint64 offset, QByteArray &block)
{
    // One thumbnail file stays open across the reads of its blocks; it is
    // opened again only for another file or a larger block (the block buffer
    // of an iOS device is sized at opening).
    if (file != FOpenThumbFile || size > FOpenBlockSize) {
        Device->CloseThumbFile();
        FOpenThumbFile.clear();
        if (!Device->OpenThumbFile(file, size))
            return false;
        FOpenThumbFile = file;
        FOpenBlockSize = size;
    }
    return Device->ReadThumbBlock(size, block, offset);
}

QString TIpodPhotoDb::FullSizeDevicePath(const TPhotoItem &photo) const
{
    if (photo.Path.isEmpty() || !HasFullSizeFiles)
        return {};
    return FullSizeFilePath(photo, PreviewFormat.NamedFile);
}

QString TIpodPhotoDb::FullSizeFilePath(const TPhotoItem &photo, bool fromPhotosSqlite)
{
    // Photos.sqlite names "DCIM/100APPLE/IMG_0001.JPG" without a leading
    // "/", and a colon in it is part of a file name; the Photo Database
    // ":Full Resolution:2006:IMG_0001.JPG" below the Photos folder.
    if (!fromPhotosSqlite)
        return TIpodDevice::DevicePathOf(QStringLiteral(":Photos:") + photo.Path);
    return TIpodDevice::DevicePathOf(photo.Path.startsWith(u'/') ? photo.Path : u'/' + photo.Path);
}

QImage TIpodPhotoDb::ReadFullSizePreview(const TPhotoItem &photo)
{
    const QString path = FullSizeDevicePath(photo);
    if (path.isEmpty() || !Device)
        return {};
    TMemoryStream stream;
    const int kind = Device->ReadImageFile(path, stream);
    if (kind == 0)
        return {};
    TThumbnail thumbnail(Photos.ThumbnailWidth, Photos.ThumbnailHeight);
    if (!thumbnail.LoadFromStream(stream.Bytes(), kind))
        return {};
    return thumbnail.Thumb();
}

void TPreview::Set(const QImage &picture)
{
    FShared = QImage();
    FPacked.clear();
    if (picture.isNull())
        return;
    // Quality 90 keeps a cell-sized picture free of visible blocks.
    FPacked = TIpodPhotoDb::EncodeJpeg(picture, 90);
}

QImage TPreview::Image() const
{
    if (!FShared.isNull())
        return FShared;
    if (FPacked.isEmpty())
        return {};
    return TThumbnail::DecodeJpeg(FPacked.constData(), FPacked.size(), 1 << 20);
}

void TIpodPhotoDb::CloseThumbFile()
{
    if (!FOpenThumbFile.isEmpty() && Device)
        Device->CloseThumbFile();
    FOpenThumbFile.clear();
    FOpenBlockSize = 0;
}

QImage TIpodPhotoDb::ReadExportPicture(const TPhotoItem &photo)
{
    if (!Device || HasFullSizeFiles || ExportFormat.FormatId == 0)
        return {};
    const bool jpeg = ExportFormat.FormatId == 1081;
    const qint64 size = jpeg ? qint64(photo.Size) : ExportFormat.BlockSize;
    QByteArray block;
    if (!ReadBlock(ThumbFileName(ExportFormat, std::max(1, photo.FileNumber)), size, photo.Offset, block))
        return {};
    switch (ExportFormat.FormatId) {
    case 1019: return DecodeUyvyBlock(block);
    case 1023: return DecodeSwappedBlock(block);
    case 1067: return DecodePlanarBlock(block);
    case 1081: return QImage::fromData(block, "JPEG");
    default: return DecodeBitmapBlock(block, false);
    }
}

QImage TIpodPhotoDb::ReadPreviewPicture(const TPhotoItem &photo)
{
    if (!Device)
        return {};
    if (PreviewFormat.BlockSize <= 0 || (PreviewFormat.NamedFile && PreviewFormat.FileName.isEmpty()))
        return ReadFullSizePreview(photo);
    QByteArray block;
    if (!ReadBlock(ThumbFileName(PreviewFormat, 1), PreviewFormat.BlockSize, photo.PreviewOffset, block))
        return {};
    return DecodeBitmapBlock(block, true);
}

bool TIpodPhotoDb::OpenPreviewFile()
{
    if (!Device || PreviewFormat.BlockSize <= 0)
        return false;
    const QString file = ThumbFileName(PreviewFormat, 1);
    CloseThumbFile();
    if (!Device->OpenThumbFile(file, PreviewFormat.BlockSize))
        return false;
    FOpenThumbFile = file;
    FOpenBlockSize = PreviewFormat.BlockSize;
    return true;
}

bool TIpodPhotoDb::ReadPreviewBlock(const TPhotoItem &photo, QByteArray &block)
{
    if (!Device || PreviewFormat.BlockSize <= 0)
        return false;
    return ReadBlock(ThumbFileName(PreviewFormat, 1), PreviewFormat.BlockSize, photo.PreviewOffset, block);
}

QImage TIpodPhotoDb::DecodePreviewBlock(const QByteArray &block) const
{
    const int width = PreviewFormat.Width, height = PreviewFormat.Height;
    if (width <= 0 || height <= 0 || block.isEmpty())
        return {};
    const qsizetype needed = qsizetype(width) * height * 2;
    const bool ios = Device && Device->IsIosDevice;
    if (block.size() >= needed)
        return Decode16Bit(block, width, height, ios);
    QByteArray padded = block;
    padded.append(needed - block.size(), '\0');
    return Decode16Bit(padded, width, height, ios);
}

} // namespace velmora
