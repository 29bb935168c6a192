/*
 * Decides what kind of picture a device file holds, from its extension or its first bytes, and
 * turns it into a cell-sized preview while reading as few blocks as it can. Read is the entry
 * point: it clears the stop latch, sniffs the head when the kind is Unknown, and dispatches to
 * ReadJpeg, ReadTiff, ReadHeic or ReadOther. These first look for a thumbnail embedded near the
 * head. Only when none is found do they read the whole file, and only under FullDecodeLimit. All
 * reads go through ReadMore or the HEIF fetch lambda, which ask Stop first and add to BytesRead.
 * Finish turns the result into an outcome, and a stop overrides it. libheif reads through
 * THeifSource, a block cache with callbacks.
 */
#include "previewreader.h"

#include "thumbloader.h"
#include "thumbnail.h"

#include <QPainter>
#include <QPolygon>

#include <libheif/heif.h>

#include <algorithm>
#include <map>

namespace velmora {

namespace {

// One table row: a lowercase extension, dot included, and the kind it names.
struct TExtensionKind {
    const char *Extension;
    TPictureKind Kind;
};
// Every extension appears once, so the order of the rows does not change a result.
constexpr TExtensionKind kExtensions[] = {
    {".jpg", TPictureKind::Jpeg},  {".jpeg", TPictureKind::Jpeg}, {".tif", TPictureKind::Tiff},
    {".tiff", TPictureKind::Tiff}, {".png", TPictureKind::Png},   {".gif", TPictureKind::Gif},
    {".bmp", TPictureKind::Bmp},   {".heic", TPictureKind::Heic}, {".heif", TPictureKind::Heic},
    {".mov", TPictureKind::Video}, {".mp4", TPictureKind::Video}, {".m4v", TPictureKind::Video},
    {".3gp", TPictureKind::Video}, {".avi", TPictureKind::Video},
};

// The first bytes a file's kind is told by.
constexpr qint64 kSniffBytes = 16;

// Big-endian 16-bit value at at and at + 1; callers check that both bytes exist. Example: 0x01
// 0x10 gives 272.
quint32 U16Big(const QByteArray &bytes, qint64 at)
{
    return quint32(uchar(bytes.at(at))) << 8 | uchar(bytes.at(at + 1));
}

} // namespace

TPictureKind KindFromExtension(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot followed by a later slash belongs to a folder name, as in "a.b/file", so the file has
    // no extension.
    if (dot < 0 || path.indexOf(u'/', dot) >= 0)
        return TPictureKind::Unknown;
    // The view keeps the dot, matching table entries such as ".jpg"; the comparison ignores case,
    // so "IMG.JPG" is Jpeg.
    const QStringView extension = QStringView(path).mid(dot);
    for (const TExtensionKind &entry : kExtensions)
        if (extension.compare(QLatin1String(entry.Extension), Qt::CaseInsensitive) == 0)
            return entry.Kind;
    return TPictureKind::Unknown;
}

// A head shorter than a signature simply fails startsWith; only the ftyp test needs 12 bytes.
TPictureKind KindFromHead(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return TPictureKind::Jpeg;
    // Built with an explicit length of 4 because the embedded zero byte would end a plain string
    // literal early.
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return TPictureKind::Tiff;
    if (head.startsWith("\x89PNG"))
        return TPictureKind::Png;
    if (head.startsWith("GIF8"))
        return TPictureKind::Gif;
    if (head.startsWith("BM"))
        return TPictureKind::Bmp;
    // ISO base media files: "ftyp" at 4, then the major brand.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1" || brand == "heim"
            || brand == "heis" || brand == "hevc")
            return TPictureKind::Heic;
        // Any other brand counts as video, so an unrecognised ISO media file is never read
        // further.
        return TPictureKind::Video; // qt, isom, mp41, mp42, M4V, 3gp...
    }
    return TPictureKind::Unknown;
}

// Clamped to at least 1 so that the placeholder images are never empty.
TPreviewReader::TPreviewReader(int cellWidth, int cellHeight)
    : FCellWidth(std::max(1, cellWidth)), FCellHeight(std::max(1, cellHeight))
{
}

// Latching: once StopRequested says yes, it is not asked again until Read clears FStopped. An
// unset StopRequested never stops.
bool TPreviewReader::Stop()
{
    if (!FStopped && StopRequested && StopRequested())
        FStopped = true;
    return FStopped;
}

// Created on first use and kept; Unknown and every picture kind share the picture placeholder.
const QImage &TPreviewReader::Placeholder(TPictureKind kind)
{
    if (kind == TPictureKind::Video) {
        if (FVideoPlaceholder.isNull()) {
            FVideoPlaceholder = QImage(FCellWidth, FCellHeight, QImage::Format_RGB32);
            DrawVideoPlaceholder(FVideoPlaceholder);
        }
        return FVideoPlaceholder;
    }
    if (FPicturePlaceholder.isNull()) {
        FPicturePlaceholder = QImage(FCellWidth, FCellHeight, QImage::Format_RGB32);
        TLoadAllThumbnailThd::DrawPlaceholder(FPicturePlaceholder);
    }
    return FPicturePlaceholder;
}

void TPreviewReader::DrawVideoPlaceholder(QImage &bitmap)
{
    // A dark frame with a light "play" triangle in its middle.
    const int w = bitmap.width(), h = bitmap.height();
    bitmap.fill(QColor(64, 64, 72));
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    // Example: a 120 x 90 cell gives side 30, so the triangle spans x -10..+20 and y -15..+15
    // around the centre.
    const int side = std::max(4, std::min(w, h) / 3);
    const QPoint centre(w / 2, h / 2);
    p.drawPolygon(QPolygon({centre + QPoint(-side / 3, -side / 2), centre + QPoint(-side / 3, side / 2),
                            centre + QPoint(side * 2 / 3, 0)}));
}

// The extension wins when it names a kind. With no file, or after a stop, the Unknown from the
// name is returned without reading.
TPictureKind TPreviewReader::KindOf(const QString &path, TDevicePieces *file)
{
    const TPictureKind byName = KindFromExtension(path);
    if (byName != TPictureKind::Unknown || !file || Stop())
        return byName;
    QByteArray head;
    if (!file->ReadAt(0, kSniffBytes, head))
        return TPictureKind::Unknown;
    // The sniffed bytes count toward the run's statistics like any block.
    BytesRead += head.size();
    return KindFromHead(head);
}

// Each call appends one block: 16 KB while head is empty, then 64 KB, capped by what is left under
// limit. An empty block is taken as end of file.
bool TPreviewReader::ReadMore(TDevicePieces &file, QByteArray &head, qint64 limit)
{
    if (Stop() || head.size() >= limit)
        return false;
    QByteArray block;
    const qint64 want = std::min(head.isEmpty() ? kFirstBlockBytes : kBlockBytes, limit - head.size());
    if (!file.ReadAt(head.size(), want, block) || block.isEmpty())
        return false;
    BytesRead += block.size();
    head += block;
    return true;
}

// Appends to what bytes already holds and reads on from its end, so a caller's head is not read
// twice. An empty file, or one over FullDecodeLimit, fails without any read.
bool TPreviewReader::ReadWhole(TDevicePieces &file, QByteArray &bytes)
{
    const qint64 size = file.Size();
    if (size <= 0 || size > FullDecodeLimit)
        return false;
    bytes.reserve(size);
    while (bytes.size() < size)
        if (!ReadMore(file, bytes, size))
            break;
    return bytes.size() == size;
}

// A stop overrides any result and clears the preview, even one already drawn.
TPreviewReader::TOutcome TPreviewReader::Finish(bool drawn, QImage &preview)
{
    if (FStopped) {
        preview = QImage();
        return TOutcome::Stopped;
    }
    return drawn ? TOutcome::Picture : TOutcome::Failed;
}

TPreviewReader::TOutcome TPreviewReader::Read(TDevicePieces &file, TPictureKind kind, QImage &preview)
{
    // Reset per call so a stop during the previous file does not end this one.
    FStopped = false;
    preview = QImage();
    if (kind == TPictureKind::Unknown) {
        QByteArray head;
        if (Stop())
            return TOutcome::Stopped;
        if (!file.ReadAt(0, kSniffBytes, head))
            return TOutcome::Failed;
        BytesRead += head.size();
        kind = KindFromHead(head);
    }
    switch (kind) {
    case TPictureKind::Unknown:
    // Videos and unrecognised files get their placeholder; nothing past the sniffed head is read.
    case TPictureKind::Video: return TOutcome::NotRead;
    case TPictureKind::Jpeg: return ReadJpeg(file, preview);
    case TPictureKind::Tiff: return ReadTiff(file, preview);
    case TPictureKind::Heic: return ReadHeic(file, preview);
    // Png, Gif and Bmp reach ReadOther here.
    default: return ReadOther(file, kind, preview);
    }
}

TPreviewReader::TOutcome TPreviewReader::ReadJpeg(TDevicePieces &file, QImage &preview)
{
    // Walk the segments in front of the picture data: the EXIF block (APP1,
    // "Exif\0\0") lies there and holds the embedded thumbnail; a segment is
    // at most 64 KB long, so the head needed is small.
    QByteArray head;
    qint64 exifEnd = -1;
    // Starts after the two-byte start-of-image marker.
    qint64 at = 2;
    bool more = ReadMore(file, head, HeadLimit);
    if (!more || !head.startsWith("\xFF\xD8"))
        return Finish(false, preview);
    for (;;) {
        // Reads on until the 10 bytes of a marker, its length and "Exif\0\0" are present, or no
        // more can be read.
        while (at + 10 > head.size() && ReadMore(file, head, HeadLimit)) {
        }
        if (at + 4 > head.size() || uchar(head.at(at)) != 0xFF)
            break;
        const int marker = uchar(head.at(at + 1));
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // APPn, COM, DQT, DHT and DRI segments may precede the frame; any other marker ends the
        // walk.
        const bool headerSegment = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDB
            || marker == 0xC4 || marker == 0xDD;
        if (!headerSegment)
            break; // the frame starts: no EXIF block after this
        // The length counts itself but not the marker. Example: at 2 with length 16 gives end 20.
        const qint64 end = at + 2 + U16Big(head, at + 2);
        if (marker == 0xE1 && at + 10 <= head.size() && head.mid(at + 4, 6) == QByteArray("Exif\0\0", 6)) {
            exifEnd = end;
            break;
        }
        at = end;
    }
    QByteArray bytes;
    int orientation = 1;
    if (exifEnd > 0) {
        // An EXIF segment ending beyond HeadLimit leaves head short, and the embedded thumbnail is
        // skipped.
        while (head.size() < exifEnd && ReadMore(file, head, std::min(HeadLimit, exifEnd))) {
        }
        if (head.size() >= exifEnd) {
            TThumbnail thumbnail(FCellWidth, FCellHeight);
            // The prefix of the file up to the end of the APP1 segment.
            const QByteArray exif = head.left(exifEnd);
            if (thumbnail.LoadExifThumbnail(exif)) {
                preview = thumbnail.Thumb();
                return Finish(true, preview);
            }
            // With no usable thumbnail, the EXIF orientation is still passed on to the full
            // decode.
            orientation = TThumbnail::ExifOrientation(exif);
        }
    }
    // ReadMore also fails on a stop, which looks like end of data, so the latch is checked before
    // the full read.
    if (FStopped)
        return TOutcome::Stopped;
    // No thumbnail of its own: the whole file, decoded at an eighth.
    bytes = std::move(head);
    if (!ReadWhole(file, bytes))
        return Finish(false, preview);
    TThumbnail thumbnail(FCellWidth, FCellHeight);
    const bool drawn = thumbnail.LoadJpegEighth(bytes, orientation);
    if (drawn)
        preview = thumbnail.Thumb();
    return Finish(drawn, preview);
}

TPreviewReader::TOutcome TPreviewReader::ReadTiff(TDevicePieces &file, QImage &preview)
{
    // The reduced copy of a camera's TIFF file is named by its second
    // directory; in camera files it lies near the head.
    QByteArray head;
    // The target is HeadLimit, or the whole file when it is smaller (at least 1 byte). The loop
    // ends early once ReadMore fails.
    while (head.size() < std::min(HeadLimit, std::max<qint64>(file.Size(), 1)) && ReadMore(file, head, HeadLimit)) {
    }
    if (FStopped)
        return TOutcome::Stopped;
    TThumbnail thumbnail(FCellWidth, FCellHeight);
    // The TIFF directory chain is tried first, then an EXIF thumbnail within the same head.
    if (thumbnail.LoadTiffThumbnail(head) || thumbnail.LoadExifThumbnail(head)) {
        preview = thumbnail.Thumb();
        return Finish(true, preview);
    }
    QByteArray bytes = std::move(head);
    if (!ReadWhole(file, bytes))
        return Finish(false, preview);
    const bool drawn = thumbnail.LoadTiffReduced(bytes);
    if (drawn)
        preview = thumbnail.Thumb();
    return Finish(drawn, preview);
}

TPreviewReader::TOutcome TPreviewReader::ReadOther(TDevicePieces &file, TPictureKind kind, QImage &preview)
{
    // PNG, GIF and BMP files embed no thumbnail: whole, under the limit.
    QByteArray bytes;
    if (!ReadWhole(file, bytes))
        return Finish(false, preview);
    TThumbnail thumbnail(FCellWidth, FCellHeight);
    // The kind is passed as its number, which matches what LoadFromStream takes.
    const bool drawn = thumbnail.LoadFromStream(bytes, int(kind));
    if (drawn)
        preview = thumbnail.Thumb();
    return Finish(drawn, preview);
}

namespace {

// libheif reads the file through this: position, reads and seeks over the
// device file, block by block, each block fetched once.
struct THeifSource {
    // Fetch fills one block for a block-aligned offset and may refuse, either on a stop or when
    // over budget.
    THeifSource(TDevicePieces &file, std::function<bool(qint64, QByteArray &)> fetch)
        : File(file), Fetch(std::move(fetch))
    {
    }
    TDevicePieces &File;
    std::function<bool(qint64 offset, QByteArray &block)> Fetch;
    qint64 Position = 0;
    // Blocks fetched so far, keyed by their aligned start, and kept for the life of the source, so
    // a second decode pass reuses them.
    std::map<qint64, QByteArray> Blocks;
    bool Failed = false;

    // Example: Position 70000 with 64 KB blocks gives start 65536 and inside 4464. The copy takes
    // the rest of that block, or size if smaller, then moves to the next block.
    bool Copy(char *out, qint64 size)
    {
        const qint64 block = TPreviewReader::kBlockBytes;
        while (size > 0) {
            const qint64 start = Position / block * block;
            auto found = Blocks.find(start);
            if (found == Blocks.end()) {
                QByteArray bytes;
                if (!Fetch(start, bytes))
                    return false;
                found = Blocks.emplace(start, std::move(bytes)).first;
            }
            const qint64 inside = Position - start;
            const qint64 take = std::min<qint64>(size, found->second.size() - inside);
            if (take <= 0)
                return false; // past the end of the file
            std::copy_n(found->second.constData() + inside, take, out);
            out += take;
            size -= take;
            Position += take;
        }
        return true;
    }
};

int64_t HeifPosition(void *userdata)
{
    return static_cast<THeifSource *>(userdata)->Position;
}

// libheif expects 0 on success. Failed records a refused or failed fetch so that HeifPicture does
// not try a whole decode.
int HeifRead(void *data, size_t size, void *userdata)
{
    auto *source = static_cast<THeifSource *>(userdata);
    if (!source->Copy(static_cast<char *>(data), qint64(size))) {
        source->Failed = true;
        return 1;
    }
    return 0;
}

int HeifSeek(int64_t position, void *userdata)
{
    auto *source = static_cast<THeifSource *>(userdata);
    // Seeking exactly to the end of the file is allowed.
    if (position < 0 || position > source->File.Size())
        return 1;
    source->Position = position;
    return 0;
}

heif_reader_grow_status HeifWait(int64_t targetSize, void *userdata)
{
    // The whole file is already on the device, so only its size is compared.
    return targetSize > static_cast<THeifSource *>(userdata)->File.Size() ? heif_reader_grow_status_size_beyond_eof
                                                                            : heif_reader_grow_status_size_reached;
}

// Version 1 reader: position, read, seek, then the wait-for-size callback.
const heif_reader kHeifReader = {1, HeifPosition, HeifRead, HeifSeek, HeifWait};

QImage HeifToImage(heif_image_handle *handle)
{
    heif_image *decoded = nullptr;
    // Decoded as interleaved 8-bit RGB, which is what Format_RGB888 expects below.
    heif_error error = heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    if (error.code != heif_error_Ok || !decoded)
        return {};
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(decoded, heif_channel_interleaved);
    const int h = heif_image_get_height(decoded, heif_channel_interleaved);
    QImage image;
    if (plane && w > 0 && h > 0)
        image = QImage(plane, w, h, stride, QImage::Format_RGB888).copy();
    heif_image_release(decoded);
    return image;
}

// The picture of a HEIF file read through source: its primary picture's
// thumbnail, or (allowWhole) the primary picture itself. libheif applies the
// rotation and mirroring properties of the item it decodes.
QImage HeifPicture(THeifSource &source, bool allowWhole)
{
    heif_context *context = heif_context_alloc();
    QImage image;
    heif_image_handle *primary = nullptr;
    if (heif_context_read_from_reader(context, &kHeifReader, &source, nullptr).code == heif_error_Ok
        && heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok) {
        heif_item_id id = 0;
        // Only the first thumbnail listed is asked for.
        if (heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1) == 1) {
            heif_image_handle *thumb = nullptr;
            if (heif_image_handle_get_thumbnail(primary, id, &thumb).code == heif_error_Ok) {
                image = HeifToImage(thumb);
                heif_image_handle_release(thumb);
            }
        }
        // A failed read means the budget was hit or the file is damaged, so the primary picture is
        // not attempted.
        if (image.isNull() && allowWhole && !source.Failed)
            image = HeifToImage(primary);
        heif_image_handle_release(primary);
    }
    heif_context_free(context);
    return image;
}

} // namespace

TPreviewReader::TOutcome TPreviewReader::ReadHeic(TDevicePieces &file, QImage &preview)
{
    // The thumbnail is looked for within HeadLimit bytes of the file; only
    // a file under FullDecodeLimit may be read further, for its primary
    // picture, when it names no thumbnail.
    qint64 fileRead = 0;
    qint64 limit = HeadLimit;
    // Budget check: with a 384 KB limit, the sixth 64 KB block (320 + 64 = 384) is allowed and a
    // seventh is refused. limit is captured by reference, so raising it later widens the budget.
    THeifSource source{file, [&](qint64 offset, QByteArray &block) {
                           if (Stop() || fileRead + kBlockBytes > limit)
                               return false;
                           if (!file.ReadAt(offset, kBlockBytes, block))
                               return false;
                           fileRead += block.size();
                           BytesRead += block.size();
                           return true;
                       }};
    // The first pass stays within HeadLimit and looks only for the thumbnail.
    const bool allowWhole = file.Size() > 0 && file.Size() <= FullDecodeLimit;
    QImage picture = HeifPicture(source, false);
    if (picture.isNull() && allowWhole && !FStopped) {
        // Each block is fetched at most once, so fileRead never exceeds the file size, and this
        // limit admits every block of the file.
        limit = file.Size() + kBlockBytes;
        source.Failed = false;
        // Rewinds for libheif's fresh parse; cached blocks are not fetched again.
        source.Position = 0;
        picture = HeifPicture(source, true);
    }
    if (picture.isNull())
        return Finish(false, preview);
    TThumbnail thumbnail(FCellWidth, FCellHeight);
    // The decoded picture, thumbnail or primary, is drawn into the cell-sized TThumbnail.
    thumbnail.DrawPicture(picture);
    preview = thumbnail.Thumb();
    return Finish(true, preview);
}

} // namespace velmora
