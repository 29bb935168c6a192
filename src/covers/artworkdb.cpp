// Reader of the artwork database of classic iPods: which cover each track
// shows and where its pixels lie in the artwork thumbnail files.
#include "artworkdb.h"

#include "photodb.h"
#include "photodbrecords.h"
#include "recordheader.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtEndian>

namespace velmora {

Q_LOGGING_CATEGORY(lcArtwork, "velmora.covers")

using namespace photodb;

namespace {

// No iPod screen shows a cover larger than this; a bigger size is damage.
constexpr int kMaxSide = 2048;
// A database names no more covers than it has bytes for.
constexpr qint64 kMinImageRecord = kImageBytes;

// A file name is used only in this form, so a damaged database can never
// name a file outside the artwork folder.
const QRegularExpression kThumbFileName(QStringLiteral("^F[0-9]{1,6}_[0-9]{1,6}\\.ithmb$"),
                                        QRegularExpression::CaseInsensitiveOption);

QString ReadFileName(const QByteArray &file, qint64 object)
{
    const TRecordHeader<kObjectBytes> header(file, object);
    if (!InsideStream(file, object) || !header.HasTag("mhod") || header.U16(12) != kObjFileName)
        return {};
    const qint64 body = object + header.U32(4);
    const TRecordHeader<kStringChars> string(file, body);
    const qint64 length = string.U32(kStringLength);
    const qint64 chars = body + kStringChars;
    if (!InsideStream(file, body) || length <= 0 || length > 512 || chars + length > file.size())
        return {};
    QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(file.constData() + chars), length / 2);
    // Stored as ":F1028_1.ithmb", a path below the artwork folder.
    name = name.mid(name.lastIndexOf(u':') + 1);
    return kThumbFileName.match(name).hasMatch() ? name : QString();
}

} // namespace

void TArtworkDb::AddLog(const QString &text)
{
    ErrorLog += QStringLiteral("\r\n") + text;
    qCInfo(lcArtwork).noquote() << text;
}

bool TArtworkDb::Parse(const QByteArray &file)
{
    Entries.clear();
    FById.clear();
    FBySong.clear();
    const TRecordHeader<kFileHeaderBytes> header(file, 0);
    if (!header.HasTag("mhfd")) {
        AddLog(QStringLiteral("ArtworkDB: MHFD Err"));
        return false;
    }
    const quint32 holders = header.U32(20);
    qint64 position = header.U32(4);
    for (quint32 h = 0; h < holders && InsideStream(file, position); ++h) {
        const TRecordHeader<kHolderBytes> holder(file, position);
        if (holder.U32(12) == kListImages) {
            const qint64 listAt = position + holder.U32(4);
            const TRecordHeader<kListBytes> list(file, listAt);
            if (!InsideStream(file, listAt) || !list.HasTag("mhli")) {
                AddLog(QStringLiteral("ArtworkDB: MHLI Err"));
                break;
            }
            const qint64 images = std::min<qint64>(list.U32(8), file.size() / kMinImageRecord);
            Entries.reserve(size_t(images));
            qint64 p = listAt + list.U32(4);
            for (qint64 i = 0; i < images && InsideStream(file, p); ++i) {
                const TRecordHeader<kImageBytes> image(file, p);
                if (!image.HasTag("mhii")) {
                    AddLog(QStringLiteral("ArtworkDB: MHII Err"));
                    break;
                }
                TArtworkEntry entry;
                entry.ImageId = image.U32(kImageId);
                entry.SongId = quint64(image.U32(kImageSongId)) | quint64(image.U32(kImageSongId + 4)) << 32;
                qint64 object = p + image.U32(4);
                const qint64 end = p + image.U32(8);
                const quint32 objects = image.U32(12);
                for (quint32 k = 0; k < objects && InsideStream(file, object) && object < end; ++k) {
                    const TRecordHeader<kObjectBytes> mhod(file, object);
                    if (!mhod.HasTag("mhod"))
                        break;
                    if (mhod.U16(12) == kObjThumbnail) {
                        const qint64 at = object + mhod.U32(4);
                        const TRecordHeader<kReferenceBytes> ref(file, at);
                        if (InsideStream(file, at) && ref.HasTag("mhni")) {
                            TArtworkThumb thumb;
                            thumb.FormatId = qint32(ref.U32(kRefFormat));
                            thumb.Offset = ref.U32(kRefOffset);
                            thumb.Size = ref.U32(kRefSize);
                            // Padding is stored as signed 16-bit; a negative
                            // one is no padding.
                            thumb.AddedRows = std::max<qint16>(0, qint16(ref.U16(kRefAddedRows)));
                            thumb.AddedColumns = std::max<qint16>(0, qint16(ref.U16(kRefAddedColumns)));
                            thumb.Height = ref.U16(kRefHeight);
                            thumb.Width = ref.U16(kRefWidth);
                            thumb.FileName = ReadFileName(file, at + ref.U32(4));
                            const bool usable = !thumb.FileName.isEmpty() && thumb.Size > 0 && thumb.Width > 0
                                && thumb.Height > 0 && thumb.Width <= kMaxSide && thumb.Height <= kMaxSide;
                            // The largest picture wins; the first of equal ones.
                            if (usable
                                && qint64(thumb.Width) * thumb.Height
                                    > qint64(entry.Largest.Width) * entry.Largest.Height)
                                entry.Largest = thumb;
                        }
                    }
                    const quint32 total = mhod.U32(8);
                    if (total == 0)
                        break;
                    object += total;
                }
                // An entry that names neither an image id nor a song can be
                // found by no track: keeping it would only cost memory.
                if (entry.Largest.Size > 0 && (entry.ImageId != 0 || entry.SongId != 0)) {
                    FById.emplace(entry.ImageId, Entries.size());
                    if (entry.SongId != 0)
                        FBySong.emplace(entry.SongId, Entries.size());
                    Entries.push_back(std::move(entry));
                }
                const quint32 total = image.U32(8);
                if (total == 0)
                    break;
                p += total;
            }
        }
        const quint32 total = holder.U32(8);
        if (total == 0)
            break;
        position += total;
    }
    return !Entries.empty();
}

const TArtworkEntry *TArtworkDb::Find(quint32 artworkId, quint64 databaseId) const
{
    if (artworkId != 0) {
        const auto found = FById.find(artworkId);
        if (found != FById.end())
            return &Entries[found->second];
    }
    if (databaseId != 0) {
        const auto found = FBySong.find(databaseId);
        if (found != FBySong.end())
            return &Entries[found->second];
    }
    return nullptr;
}

QImage TArtworkDb::DecodeThumb(const TArtworkThumb &thumb, const QByteArray &block)
{
    if (block.size() != qsizetype(thumb.Size) || thumb.Width <= 0 || thumb.Height <= 0)
        return {};
    QImage frame;
    switch (thumb.FormatId) {
    case 1019:
        frame = TIpodPhotoDb::DecodeUyvyBlock(block);
        break;
    case 1067:
        frame = TIpodPhotoDb::DecodePlanarBlock(block);
        break;
    case 1081:
        frame = QImage::fromData(block, "JPEG");
        break;
    default: {
        // 16-bit 5-6-5 words, rows of the format's width (the picture plus
        // its padding); 1023 keeps them big-endian.
        TPhotoInfo format;
        format.FormatId = thumb.FormatId;
        format.Width = thumb.Width + thumb.AddedColumns;
        format.Height = thumb.Height + thumb.AddedRows;
        TIpodPhotoDb::ApplyFormatTable(format);
        if (format.Width < thumb.Width)
            format.Width = thumb.Width + thumb.AddedColumns;
        const qint64 rows = block.size() / 2 / format.Width;
        if (rows < thumb.Height)
            return {};
        const int height = int(std::min<qint64>(rows, std::max(format.Height, thumb.Height + thumb.AddedRows)));
        if (thumb.FormatId == 1023) {
            QByteArray swapped = block;
            char *data = swapped.data();
            for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
                std::swap(data[i], data[i + 1]);
            frame = TIpodPhotoDb::Decode16Bit(swapped, format.Width, height, false);
        } else {
            frame = TIpodPhotoDb::Decode16Bit(block, format.Width, height, false);
        }
        break;
    }
    }
    if (frame.isNull())
        return {};
    // The stored width and height reach from the frame's corner to the far
    // edge of the picture; the padding fields give its near edge, so a
    // picture that does not fill the square of its format sits in the
    // middle of it.
    const QRect picture(thumb.AddedColumns < thumb.Width ? thumb.AddedColumns : 0,
                        thumb.AddedRows < thumb.Height ? thumb.AddedRows : 0, 0, 0);
    const QRect area = QRect(picture.topLeft(), QPoint(thumb.Width - 1, thumb.Height - 1)) & frame.rect();
    if (area.isEmpty())
        return {};
    return area == frame.rect() ? frame : frame.copy(area);
}

} // namespace velmora
