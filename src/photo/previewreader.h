#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "ipoddevice.h"

#include <functional>

namespace velmora {

// What a device file holds, as far as previews are concerned. The numbers
// of the picture kinds are those TThumbnail::LoadFromStream takes.
enum class TPictureKind { Unknown = 0, Jpeg = 1, Tiff = 2, Png = 3, Gif = 4, Bmp = 5, Heic = 6, Video = 7 };

// The kind by the file name's extension; Unknown when the extension names
// none.
TPictureKind KindFromExtension(const QString &path);
// The kind by the first bytes of a file (16 are enough).
TPictureKind KindFromHead(const QByteArray &head);

// A file held in memory, read in pieces as a device file is (tests, and the
// bare loops of the benchmarks).
class TMemoryPieces : public TDevicePieces {
public:
    explicit TMemoryPieces(QByteArray bytes) : FBytes(std::move(bytes)) {}
    qint64 Size() const override { return FBytes.size(); }
    bool ReadAt(qint64 offset, qint64 count, QByteArray &out) override
    {
        out.clear();
        if (offset < 0 || count < 0)
            return false;
        out = FBytes.mid(offset, count);
        Reads += 1;
        return true;
    }
    int Reads = 0;

private:
    QByteArray FBytes;
};

// Turns one picture file of the device into a preview of the cell while
// reading as little of it as it can: the kind is decided first (extension,
// then the first bytes), a video or an unknown file is never read, JPEG and
// TIFF files give the thumbnail embedded in their head, HEIF files the
// thumbnail item that libheif finds through their meta box. Only a file that
// holds no thumbnail of its own and is under FullDecodeLimit is read whole
// and decoded, reduced while decoding where the decoder can. Every read is
// one block of at most kBlockBytes, and StopRequested is asked before each.
class TPreviewReader {
public:
    enum class TOutcome {
        Picture,    // preview holds the picture
        NotRead,    // a video or an unknown kind: its placeholder, nothing read
        Failed,     // no preview could be made (unreadable, damaged, too large)
        Stopped,    // StopRequested said yes between two blocks
    };

    TPreviewReader(int cellWidth, int cellHeight);

    static constexpr qint64 kBlockBytes = 64 * 1024;
    // The first block of a file: a camera's EXIF block with its thumbnail
    // is a few kilobytes long and usually all of it.
    static constexpr qint64 kFirstBlockBytes = 16 * 1024;
    // The most read from a file's head for the thumbnail it embeds.
    qint64 HeadLimit = 384 * 1024;
    // Files up to this size are decoded whole when they embed no thumbnail.
    qint64 FullDecodeLimit = 16 * 1024 * 1024;
    std::function<bool()> StopRequested;
    // Bytes read from files so far (the statistics of a run).
    qint64 BytesRead = 0;

    // The kind of the file at path: its extension, else its first bytes.
    TPictureKind KindOf(const QString &path, TDevicePieces *file);
    // kind as KindFromExtension gave it (Unknown: the first bytes decide).
    TOutcome Read(TDevicePieces &file, TPictureKind kind, QImage &preview);

    // The placeholder of a kind at the cell's size: a film frame for
    // videos, the plain picture placeholder for anything else. One image
    // per kind and reader, shared by every item that shows it.
    const QImage &Placeholder(TPictureKind kind);
    static void DrawVideoPlaceholder(QImage &bitmap);

private:
    bool Stop();
    // Appends the next block of the file to head; false at its end, on a
    // read error and on a stop request.
    bool ReadMore(TDevicePieces &file, QByteArray &head, qint64 limit);
    bool ReadWhole(TDevicePieces &file, QByteArray &bytes);
    TOutcome ReadJpeg(TDevicePieces &file, QImage &preview);
    TOutcome ReadTiff(TDevicePieces &file, QImage &preview);
    TOutcome ReadHeic(TDevicePieces &file, QImage &preview);
    TOutcome ReadOther(TDevicePieces &file, TPictureKind kind, QImage &preview);
    TOutcome Finish(bool drawn, QImage &preview);

    int FCellWidth, FCellHeight;
    bool FStopped = false;
    QImage FPicturePlaceholder;
    QImage FVideoPlaceholder;
};

} // namespace velmora
