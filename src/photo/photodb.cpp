// The photo library model and the reader of the Photo Database of classic
// iPods: pictures, albums, and the two thumbnail formats used.
#include "photodb.h"

#include "ipoddevice.h"
#include "photodbrecords.h"
#include "recordheader.h"

#include <QFile>
#include <QLoggingCategory>

#include <unordered_map>

namespace velmora {

// AddLog mirrors every log line into this category at info level, and LoadPhotoLibrary reports a
// Photos.sqlite read that throws here as a warning.
Q_LOGGING_CATEGORY(lcPhoto, "velmora.photo")

QMutex ThumbnailLock;
TIpodPhotoDb *CurrentPhotoDb = nullptr;

using namespace photodb;

namespace {

// Formats that name a full-size file rather than a block of a thumbnail file.
bool IsFullSizeFormat(quint32 id)
{
    return id == 4005 || id == 4006 || id == 4036;
}

// Small formats the browser prefers for its previews whatever their width.
bool IsPreferredPreview(quint32 id)
{
    // ScanFormats takes the first reference that carries one of these ids as the preview and stops
    // looking after it, even when a narrower format follows later in the record.
    return id == 1032 || id == 1036 || id == 1066 || id == 3004 || id == 3113;
}

// A start width no preview format reaches.
constexpr int kNoPreviewWidth = 1024;
// Stands for "the pictures are full-size files".
constexpr int kFullSizeWidth = 2042;

// An id with the pixel size that ApplyFormatTable writes over a format's Width and Height;
// SetPreviewCell reuses the same shape for its cell sizes.
struct TFormatSize {
    qint32 Id, Width, Height;
};
// Searched front to back by ApplyFormatTable. An id missing here keeps the Width and Height the
// database gave, which include the added rows and columns.
constexpr TFormatSize kFormatTable[] = {
    {1009, 42, 30},    {1013, 220, 176},  {1015, 130, 88},   {1016, 140, 140},  {1017, 56, 56},
    {1019, 720, 480},  {1023, 176, 132},  {1024, 320, 240},  {1027, 100, 100},  {1028, 100, 100},
    {1029, 200, 200},  {1031, 42, 42},    {1032, 42, 37},    {1036, 50, 41},    {1055, 128, 128},
    {1060, 320, 320},  {1061, 56, 55},    {1062, 56, 56},    {1064, 320, 240},  {1066, 64, 64},
    {1067, 720, 480},  {1068, 128, 128},  {1071, 240, 240},  {1074, 50, 50},    {1078, 80, 80},
    {1081, 640, 480},  {1084, 240, 240},  {3001, 256, 256},  {3002, 128, 128},  {3003, 64, 64},
    {3004, 56, 73},    {3005, 320, 320},  {3006, 55, 56},    {3007, 88, 88},    {3008, 640, 480},
    {3009, 160, 128},  {3011, 80, 79},    {3105, 1280, 320}, {3106, 112, 112},  {3113, 112, 112},
    {3309, 64, 64},    {4031, 120, 120},
};

} // namespace

// ---- collections ----

TPhotoItem &TPhotoList::Add()
{
    // Add does not touch CheckedCount or CheckedSize, even though a new item starts Checked, so
    // the caller keeps the counters. The returned reference can dangle once a later Add grows the
    // vector.
    FItems.emplace_back();
    return FItems.back();
}

void TPhotoList::Clear()
{
    // The counters are reset together with the items, so they match the list that is now empty.
    FItems.clear();
    CheckedCount = 0;
    CheckedSize = 0;
}

void TPhotoList::CheckItem(int index)
{
    TPhotoItem &item = GetItem(index);
    // Checking an item twice must not count it twice. For example, items of Size 100 and 50,
    // checked once each, give CheckedCount 2 and CheckedSize 150, however often CheckItem is
    // repeated.
    if (item.Checked)
        return;
    item.Checked = true;
    ++CheckedCount;
    // Size is the export block size, so an item that has no block (a full-size file) adds 0 bytes
    // here.
    CheckedSize += item.Size;
}

void TPhotoList::UncheckItem(int index)
{
    TPhotoItem &item = GetItem(index);
    // The mirror of CheckItem: unchecking an item that is already unchecked changes no counter.
    if (!item.Checked)
        return;
    item.Checked = false;
    --CheckedCount;
    CheckedSize -= item.Size;
}

TPhotoAlbumItem &TPhotoAlbumList::Add()
{
    FItems.emplace_back();
    return FItems.back();
}

TCamPhotoItem &TCamPhotoList::Add()
{
    FItems.emplace_back();
    return FItems.back();
}

void TCamPhotoList::Clear()
{
    FItems.clear();
    // Camera photos keep a count only and no byte total.
    CheckedCount = 0;
}

void TCamPhotoList::CheckItem(int index)
{
    TCamPhotoItem &item = GetItem(index);
    if (item.Checked)
        return;
    item.Checked = true;
    ++CheckedCount;
}

void TCamPhotoList::UncheckItem(int index)
{
    TCamPhotoItem &item = GetItem(index);
    if (!item.Checked)
        return;
    item.Checked = false;
    --CheckedCount;
}

// ---- the library ----

TIpodPhotoDb::TIpodPhotoDb(TIpodDevice *device, bool includeCameraRoll)
    : IncludeCameraRoll(includeCameraRoll), BmpHeader(66, '\0'), Device(device)
{
    // The defaults call back into this object's own members. A caller may replace either one, or
    // empty it, and LoadPhotoLibrary skips a source that is empty.
    Sources.LoadPhotosSqlite = [](TIpodPhotoDb &db, const QString &path) { return db.LoadPhotosSqlite(path); };
    Sources.LoadCameraRoll = [](TIpodPhotoDb &db) { return db.LoadCameraRoll(); };
}

TIpodPhotoDb::~TIpodPhotoDb()
{
    // Releases the thumbnail file that the last reads kept open, so it is not held past the
    // library's life.
    CloseThumbFile();
}

void TIpodPhotoDb::AddLog(const QString &text)
{
    // Each entry begins with CRLF, so ErrorLog starts with a line break and holds its entries in
    // the order they were logged.
    ErrorLog += QStringLiteral("\r\n") + text;
    qCInfo(lcPhoto).noquote() << text;
}

// Tries Photos.sqlite first. It falls back to the classic Photo Database when that store is
// absent, returns false or throws. The camera roll is loaded on top, and the load counts as a
// success when the roll lists at least one file.
bool TIpodPhotoDb::LoadPhotoLibrary()
{
    bool loaded = false;
    if (Sources.LoadPhotosSqlite) {
        // An empty path means the device has no such store, and the Photos.sqlite step is skipped.
        const QString database = Device->FetchPhotoDataFile(QStringLiteral("Photos.sqlite"), QString());
        if (!database.isEmpty()) {
            // The write-ahead log is fetched before the store is read; on iOS devices it is
            // removed again together with the database.
            const QString wal = Device->FetchPhotoDataFile(QStringLiteral("Photos.sqlite-wal"), QStringLiteral("-wal"));
            try {
                loaded = Sources.LoadPhotosSqlite(*this, database);
            } catch (const std::exception &error) {
                qCWarning(lcPhoto) << "Photos.sqlite failed:" << error.what();
                loaded = false;
                // Nothing of a store read half way stays behind.
                Photos.Clear();
                Albums.Clear();
            }
            // On iOS devices the fetched copies are removed once read, whether or not the read
            // succeeded; on other devices they are left in place.
            if (Device->IsIosDevice) {
                QFile::remove(database);
                if (!wal.isEmpty())
                    QFile::remove(wal);
            }
        }
    }
    // The Photo Database is read only when Photos.sqlite gave nothing, so a successful sqlite load
    // is never mixed with it.
    if (!loaded)
        loaded = ParsePhotoDatabase();
    // The && chain short-circuits: LoadCameraRoll runs only when IncludeCameraRoll is set and a
    // source is present, and a roll of zero files leaves loaded as it was.
    if (IncludeCameraRoll && Sources.LoadCameraRoll && Sources.LoadCameraRoll(*this) > 0)
        loaded = true;
    return loaded;
}

// One pass over a Photo Database held in memory.
class TIpodPhotoDb::TReader {
public:
    // Db and File are references. The byte array must outlive the reader, and every result is
    // written straight into Db.
    TReader(TIpodPhotoDb &db, const QByteArray &file) : Db(db), File(file) {}

    // Walks the file header's holders in order. Only an image list or an album list is read; any
    // other holder type is stepped over by its total length. The return value is true only when an
    // image list was read.
    bool Parse()
    {
        const TRecordHeader<kFileHeaderBytes> header(File, 0);
        if (!header.HasTag("mhfd")) {
            Db.AddLog(QStringLiteral("MHFD Err"));
            return false;
        }
        // The field at byte 20 of the file header counts the holders. The first holder starts at
        // the header's own length, which is the field at byte 4.
        const quint32 holders = header.U32(20);
        // An empty database still links its albums and sets the preview cell, but it reports that
        // nothing was loaded.
        if (holders == 0) {
            Db.LinkAlbums();
            Db.SetPreviewCell();
            return false;
        }
        bool result = false;
        qint64 position = header.U32(4);
        const TRecordSpan whole = TRecordSpan::Whole(File);
        // The loop also stops when position leaves the file, so a holder count larger than the
        // holders present cannot read past the end.
        for (quint32 i = 0; i < holders && InsideStream(File, position); ++i) {
            const TRecordHeader<kHolderBytes> holder(File, position);
            const qint64 headerLength = holder.U32(4);
            const quint32 type = holder.U32(12);
            const qint64 total = holder.U32(8);
            // A holder holds its list: a total length short of its header
            // (0 included, which would meet this holder again) is damage.
            if (total == 0 || total < headerLength)
                break;
            const TRecordSpan span = whole.Child(position, total);
            // A parse that stops early still links the albums read so far:
            // an album whose entries name no picture would send the browser
            // past the end of the list.
            if (type == kListImages) {
                // Only the image list sets result. A later album list that fails returns whatever
                // value result already holds.
                result = ReadImageList(span, headerLength);
                if (!result) {
                    Db.LinkAlbums();
                    return false;
                }
            } else if (type == kListAlbums) {
                if (!ReadAlbumList(span, headerLength)) {
                    Db.LinkAlbums();
                    return result;
                }
            }
            // Holders follow one another: each one starts total bytes after the previous one.
            position += total;
        }
        Db.LinkAlbums();
        Db.SetPreviewCell();
        return result;
    }

private:
    // Clears Photos before anything is checked, so a malformed list leaves the library empty
    // rather than keeping an earlier load. The list record sits right after the holder's header;
    // its count field gives the number of images, and its header length leads to the first image
    // record.
    bool ReadImageList(const TRecordSpan &holder, qint64 holderHeaderLength)
    {
        Db.Photos.Clear();
        const qint64 listAt = holder.Begin + holderHeaderLength;
        const TRecordHeader<kListBytes> list(File, listAt);
        if (!InsideStream(File, listAt) || !holder.Holds(listAt) || !list.HasTag("mhli")) {
            Db.AddLog(QStringLiteral("MHLI Err"));
            return false;
        }
        const quint32 images = list.U32(8);
        // An empty image list counts as a failed load, so Parse returns false.
        if (images == 0)
            return false;
        qint64 p = listAt + list.U32(4);
        // ScanFormats reads only the first image record to choose ExportFormat and PreviewFormat.
        // Every picture is then matched against those choices, so this call must come before any
        // ReadImage.
        if (!ScanFormats(holder, p))
            return false;
        // A length of 0 from ReadImage (an unreadable record) ends the loop, but the list still
        // counts as read and the pictures added so far stay.
        for (quint32 i = 0; i < images && InsideStream(File, p) && holder.Holds(p); ++i) {
            const qint64 length = ReadImage(holder, p);
            if (length == 0)
                break;
            p += length;
        }
        return true;
    }

    // Chooses the export format as the widest thumbnail reference of the first picture, or as its
    // full-size file. The preview is the first preferred id, else the narrowest reference.
    // Example: widths 320, 130 and 42 with no preferred id give an export of width 320 and a
    // preview of width 42, each plus its added columns.
    bool ScanFormats(const TRecordSpan &holder, qint64 p)
    {
        const TRecordHeader<kImageBytes> image(File, p);
        if (!InsideStream(File, p) || !holder.Holds(p) || !image.HasTag("mhii") ||
            !SoundRecord(image.U32(4), image.U32(8))) {
            Db.AddLog(QStringLiteral("Get info: MHII err"));
            return false;
        }
        const TRecordSpan record = holder.Child(p, image.U32(8));
        TPhotoInfo &exportFormat = Db.ExportFormat;
        TPhotoInfo &preview = Db.PreviewFormat;
        // NamedFile is cleared so that ApplyFormatTable takes the table lookup and not the
        // named-file branch.
        exportFormat.NamedFile = false;
        preview.NamedFile = false;
        int maxWidth = 0;
        // minWidth starts above any preview width. If it is still 1024 after the loop, no usable
        // preview reference was seen.
        int minWidth = kNoPreviewWidth;
        bool previewFixed = false;

        qint64 object = p + image.U32(4);
        const quint32 objects = image.U32(12);
        for (quint32 k = 0; k < objects; ++k) {
            const TRecordHeader<kObjectBytes> header(File, object);
            if (!InsideStream(File, object) || !record.Holds(object) || !header.HasTag("mhod")) {
                Db.AddLog(QStringLiteral("Get info: MHOD"));
                return false;
            }
            const TRecordSpan objectSpan = record.Child(object, header.U32(8));
            const quint16 type = header.U16(12);
            // A full-size object turns the export into a file copy: the block fields are zeroed
            // and maxWidth jumps to kFullSizeWidth, so no later, narrower thumbnail replaces it.
            if (type == kObjFullSize) {
                Db.HasFullSizeFiles = true;
                exportFormat.FormatId = exportFormat.BlockSize = exportFormat.Width = exportFormat.Height = 0;
                maxWidth = kFullSizeWidth;
            } else if (type == kObjThumbnail) {
                const qint64 at = object + header.U32(4);
                const TRecordHeader<kReferenceBytes> reference(File, at);
                if (!InsideStream(File, at) || !objectSpan.Holds(at) || !reference.HasTag("mhni")) {
                    Db.AddLog(QStringLiteral("Get info: MHNI"));
                    return false;
                }
                const quint32 id = reference.U32(kRefFormat);
                const quint32 size = reference.U32(kRefSize);
                // The comparisons use the bare width, while the stored format sizes add the
                // padding rows and columns.
                const int addedRows = reference.U16(kRefAddedRows), addedColumns = reference.U16(kRefAddedColumns);
                const int height = reference.U16(kRefHeight), width = reference.U16(kRefWidth);
                if (IsFullSizeFormat(id)) {
                    Db.HasFullSizeFiles = true;
                    exportFormat.FormatId = qint32(id);
                    exportFormat.BlockSize = exportFormat.Width = exportFormat.Height = 0;
                    maxWidth = kFullSizeWidth;
                } else if (width > maxWidth) {
                    maxWidth = width;
                    exportFormat.FormatId = qint32(id);
                    exportFormat.BlockSize = qint32(size);
                    exportFormat.Width = width + addedColumns;
                    exportFormat.Height = height + addedRows;
                }
                // Once a preferred id is found, minWidth drops to 1 so the check after the loop
                // sees a preview, and no later reference replaces it. Its Width and Height are
                // left to ApplyFormatTable, which lists every preferred id.
                if (!previewFixed) {
                    if (IsPreferredPreview(id)) {
                        previewFixed = true;
                        minWidth = 1;
                        preview.BlockSize = qint32(size);
                        preview.FormatId = qint32(id);
                    } else if (width > 0 && width < minWidth) {
                        minWidth = width;
                        preview.FormatId = qint32(id);
                        preview.BlockSize = qint32(size);
                        preview.Width = width + addedColumns;
                        preview.Height = height + addedRows;
                    }
                }
            }
            const quint32 total = header.U32(8);
            // A zero-length object would be met again on every pass, so the scan stops there and
            // keeps the choices made so far.
            if (total == 0)
                break;
            object += total;
        }
        // FileCount starts at 1; ReadImageReference raises the export's count to the highest file
        // number that any picture names.
        exportFormat.FileCount = 1;
        preview.FileCount = 1;
        // Libraries synced with full-resolution copies may name only the
        // full-size files; their previews are made from those files.
        const bool fullSizeOnly = Db.HasFullSizeFiles && minWidth == kNoPreviewWidth;
        // Example: a first picture with only a full-size object leaves minWidth at 1024 and
        // HasFullSizeFiles true. The preview is emptied, and the export keeps FormatId 0 or its
        // full-size id.
        if (fullSizeOnly) {
            preview.FormatId = preview.BlockSize = preview.Width = preview.Height = 0;
            ApplyFormatTable(exportFormat);
            return true;
        }
        // Otherwise both formats must be found. A picture whose references give no preview
        // candidate of width 1 to 1023 fails the scan, and so does the image list.
        if (maxWidth > 0 && minWidth < kNoPreviewWidth) {
            ApplyFormatTable(preview);
            ApplyFormatTable(exportFormat);
            return true;
        }
        return false;
    }

    // Adds one checked picture for the record at p and returns the record's total length, so the
    // caller can step to the next record; 0 means the record itself is unreadable. A picture that
    // did not find every reference it needs is removed again.
    qint64 ReadImage(const TRecordSpan &holder, qint64 p)
    {
        const TRecordHeader<kImageBytes> image(File, p);
        const quint32 total = image.U32(8);
        if (!image.HasTag("mhii") || !SoundRecord(image.U32(4), total)) {
            Db.AddLog(QStringLiteral("MHII Err"));
            return 0;
        }
        const TRecordSpan record = holder.Child(p, total);
        TPhotoItem &photo = Db.Photos.Add();
        photo.ImageId = image.U32(kImageId);
        photo.Name = QString::number(photo.ImageId);
        photo.Checked = true;
        photo.AlbumIndex = 0;
        // Add leaves the counters alone, so the checked count is raised here by hand and lowered
        // again if the picture is dropped.
        ++Db.Photos.CheckedCount;
        int refs = 0;
        // The export reference and the preview reference; only the first
        // where the library has no preview format.
        const int needed = Db.PreviewFormat.FormatId == 0 && Db.HasFullSizeFiles ? 1 : 2;

        qint64 object = p + image.U32(4);
        const quint32 objects = image.U32(12);
        // The walk stops as soon as the needed references are found, so later objects of the
        // record are never read.
        for (quint32 k = 0; k < objects && refs < needed; ++k) {
            const TRecordHeader<kObjectBytes> header(File, object);
            if (!InsideStream(File, object) || !record.Holds(object) || !header.HasTag("mhod")) {
                Db.AddLog(QStringLiteral("MHOD photo err"));
                return total;
            }
            const TRecordSpan objectSpan = record.Child(object, header.U32(8));
            if (!ReadImageReference(objectSpan, object + header.U32(4), refs, header.U16(12)))
                break;
            const quint32 length = header.U32(8);
            if (length == 0)
                break;
            object += length;
        }
        // Dropping the picture undoes both the Add and the count raised above.
        if (refs < needed) {
            Db.Photos.RemoveLast();
            --Db.Photos.CheckedCount;
        }
        return total;
    }

    // Reads one data object of the picture added last. A full-size object gives its Path. A
    // thumbnail reference of the export format gives either a Path or the block's offset, size and
    // file number, and one of the preview format gives PreviewOffset. Each match raises refs. The
    // result is false only for a missing or malformed reference record, which ends the picture's
    // object walk.
    bool ReadImageReference(const TRecordSpan &object, qint64 q, int &refs, quint16 type)
    {
        // Album-name objects carry no reference and are passed over.
        if (type == kObjAlbumName)
            return true;
        // ReadImage has only just added the picture, so the last item is the one being read.
        TPhotoItem &photo = Db.Photos.GetItem(Db.Photos.Count() - 1);
        const TRecordHeader<kReferenceBytes> reference(File, q);
        if (!InsideStream(File, q) || !object.Holds(q) || !reference.HasTag("mhni")) {
            Db.AddLog(QStringLiteral("MHNI error"));
            return false;
        }
        // The file name object lies inside the reference.
        const TRecordSpan referenceSpan = object.Child(q, reference.U32(8));
        const qint64 nameAt = q + reference.U32(4);
        const quint32 id = reference.U32(kRefFormat);
        QString name;
        if (type == kObjFullSize) {
            // A full-size object without a readable name adds no reference, but it does not stop
            // the walk.
            if (ReadStringObject(referenceSpan, nameAt, name) != 0) {
                photo.Path = name;
                ++refs;
                return true;
            }
            return true;
        }
        if (type != kObjThumbnail)
            return true;
        // The export reference counts only when its name can be read; if it cannot, the same id is
        // still tried as the preview below.
        if (qint32(id) == Db.ExportFormat.FormatId && ReadStringObject(referenceSpan, nameAt, name) != 0) {
            if (IsFullSizeFormat(id)) {
                photo.Path = name;
            } else {
                photo.Offset = reference.U32(kRefOffset);
                photo.Size = reference.U32(kRefSize);
                photo.FileNumber = FileNumberOf(name);
                // FileCount ends as the largest file number seen; for example, pictures in files 1
                // and 3 give 3.
                Db.ExportFormat.FileCount = std::max(Db.ExportFormat.FileCount, photo.FileNumber);
            }
            ++refs;
            return true;
        }
        // The preview reference needs no file name, and only its offset is kept.
        if (qint32(id) == Db.PreviewFormat.FormatId) {
            photo.PreviewOffset = reference.U32(kRefOffset);
            ++refs;
        }
        return true;
    }

    // The number in a thumbnail file name: between the first '_' and the
    // first '.' (":Thumbs:F1019_2.ithmb" gives 2); 1 when there is none.
    static int FileNumberOf(const QString &name)
    {
        const qsizetype underscore = name.indexOf(u'_');
        const qsizetype start = underscore < 0 ? 0 : underscore + 1;
        const qsizetype dot = name.indexOf(u'.', start);
        bool ok = false;
        // Example: "F1019.ithmb" has no '_', so the number starts at 0; "F1019" does not parse,
        // which gives 1.
        const int number = name.mid(start, dot < 0 ? -1 : dot - start).toInt(&ok);
        return ok ? number : 1;
    }

    // A string data object: returns its total length, 0 when the record is
    // no data object.
    // The string lies inside its own object, which lies inside parent.
    qint64 ReadStringObject(const TRecordSpan &parent, qint64 q, QString &text)
    {
        // Only album-name and file-name objects fill text. Any other data object returns its
        // length and leaves text untouched, so callers may receive an empty name with a non-zero
        // result.
        const TRecordHeader<kObjectBytes> header(File, q);
        if (!InsideStream(File, q) || !parent.Holds(q) || !header.HasTag("mhod"))
            return 0;
        const quint16 type = header.U16(12);
        if (type == kObjAlbumName || type == kObjFileName) {
            const TRecordSpan object = parent.Child(q, header.U32(8));
            const qint64 body = q + header.U32(4);
            const TRecordHeader<4> lengthField(File, body);
            const qint64 start = body + kStringChars;
            // The read is clamped to the end of both the object and the file. For example, an
            // object ending at 100 with characters starting at 90 allows 10 bytes, even when the
            // length field says 50.
            const qint64 available = std::max<qint64>(0, std::min<qint64>(object.End, File.size()) - start);
            const qint64 length = std::min<qint64>(lengthField.U32(kStringLength), available);
            const char *chars = File.constData() + std::min<qint64>(start, File.size());
            if (type == kObjAlbumName) {
                // Album names are UTF-8. File names are UTF-16 little-endian at two bytes per
                // character, so an odd byte count loses its last byte.
                text = QString::fromUtf8(chars, qsizetype(length));
            } else {
                text.resize(qsizetype(length / 2));
                for (qsizetype i = 0; i < text.size(); ++i)
                    text[i] = QChar(char16_t(quint8(chars[2 * i]) | quint8(chars[2 * i + 1]) << 8));
            }
        }
        return header.U32(8);
    }

    // Reads each album record into Albums together with the image ids of its items; LinkAlbums
    // fills the indices into Photos later. The result is false only when the list record itself is
    // missing, and Parse then ends the parse.
    bool ReadAlbumList(const TRecordSpan &holder, qint64 holderHeaderLength)
    {
        const qint64 listAt = holder.Begin + holderHeaderLength;
        const TRecordHeader<kListBytes> list(File, listAt);
        if (!InsideStream(File, listAt) || !holder.Holds(listAt) || !list.HasTag("mhla")) {
            Db.AddLog(QStringLiteral("MHLA Err"));
            return false;
        }
        // Albums are cleared only after the list tag is confirmed, so a bad album holder keeps the
        // albums of an earlier holder.
        Db.Albums.Clear();
        qint64 a = listAt + list.U32(4);
        const quint32 albums = list.U32(8);
        for (quint32 i = 0; i < albums && InsideStream(File, a) && holder.Holds(a); ++i) {
            const TRecordHeader<kAlbumBytes> album(File, a);
            const quint32 total = album.U32(8);
            // A record whose lengths are not sound ends the album walk, but the list still counts
            // as read.
            if (!SoundRecord(album.U32(4), total))
                break;
            const TRecordSpan record = holder.Child(a, total);
            QString name;
            qint64 position = a + album.U32(4);
            // An album whose first record is not a data object adds no entry; a data object of
            // another type gives an album with an empty name.
            if (ReadStringObject(record, position, name) != 0) {
                TPhotoAlbumItem &item = Db.Albums.Add();
                item.Name = name;
                item.Count = 0;
                // Pass over the album's data objects; its items follow them.
                for (;;) {
                    const TRecordHeader<kObjectBytes> object(File, position);
                    if (!InsideStream(File, position) || !record.Holds(position) || !object.HasTag("mhod") ||
                        object.U32(8) == 0)
                        break;
                    position += object.U32(8);
                }
                // The item count comes from the field at byte 16 of the album header, and each
                // item's image id from the field at byte 16 of the item.
                const quint32 items = album.U32(16);
                for (quint32 k = 0; k < items && InsideStream(File, position) && record.Holds(position); ++k) {
                    const TRecordHeader<kAlbumItemBytes> entry(File, position);
                    // Records other than album items are stepped over by their length and not
                    // counted.
                    if (entry.HasTag("mhia")) {
                        item.ImageIds.push_back(entry.U32(16));
                        ++item.Count;
                    }
                    const quint32 length = entry.U32(8);
                    if (length == 0)
                        break;
                    position += length;
                }
            }
            // Each album steps forward by its total length, whether or not it was read.
            a += total;
        }
        return true;
    }

    TIpodPhotoDb &Db;
    const QByteArray &File;
};

bool TIpodPhotoDb::ParsePhotoDatabase()
{
    TMemoryStream file;
    if (!Device->ReadPhotoDb(file)) {
        // The device's own error log is appended, so the caller sees why nothing loaded.
        AddLog(QStringLiteral("Read DB fail: ") + Device->ErrorLog);
        return false;
    }
    return ParsePhotoDatabase(file.Bytes());
}

bool TIpodPhotoDb::ParsePhotoDatabase(const QByteArray &file)
{
    return TReader(*this, file).Parse();
}

// Album 0 is the whole library and lists every picture in order; each other album maps its image
// ids to positions in Photos. Parse calls this at each of its exits after the header check, once
// both lists have been read.
void TIpodPhotoDb::LinkAlbums()
{
    // With no albums there is no library album to fill, and the pictures keep AlbumIndex 0.
    if (Albums.Count() == 0)
        return;
    TPhotoAlbumItem &library = Albums.GetItem(0);
    library.Indices.resize(size_t(Photos.Count()));
    for (int i = 0; i < Photos.Count(); ++i)
        library.Indices[size_t(i)] = i;
    library.Count = Photos.Count();

    // The first photo of an id, as a search from the start finds it.
    std::unordered_map<quint32, int> firstOfId;
    for (int i = 0; i < Photos.Count(); ++i)
        firstOfId.try_emplace(Photos.GetItem(i).ImageId, i);
    for (int a = 1; a < Albums.Count(); ++a) {
        TPhotoAlbumItem &album = Albums.GetItem(a);
        album.Indices.clear();
        for (quint32 id : album.ImageIds) {
            const auto found = firstOfId.find(id);
            // An id without a loaded picture is left out: every entry must
            // name one of the album's pictures.
            if (found == firstOfId.end())
                continue;
            album.Indices.push_back(found->second);
            // Albums are linked in order, so a picture held in albums 2 and 5 ends with AlbumIndex
            // 5.
            Photos.GetItem(found->second).AlbumIndex = a;
        }
        // Count is taken after the skipping, so it can fall below the size of ImageIds.
        album.Count = qint32(album.Indices.size());
    }
}

// For a named file, the lower-cased file name decides the whole format, including FileCount 0. For
// a numbered format, only Width and Height are taken from the table by id.
void TIpodPhotoDb::ApplyFormatTable(TPhotoInfo &format)
{
    if (format.NamedFile) {
        const QString name = format.FileName.toLower();
        if (name == QLatin1String("79x79.ithmb"))
            format = {3011, 12668, 80, 79, 0, true, format.FileName};
        else if (name == QLatin1String("120x120.ithmb") || name == QLatin1String("4031.ithmb"))
            format = {4031, 28828, 120, 120, 0, true, format.FileName};
        else if (name == QLatin1String("64x64.ithmb") || name == QLatin1String("3309.ithmb"))
            format = {3309, 8220, 64, 64, 0, true, format.FileName};
        else if (name.isEmpty()) {
            format.FormatId = 3011;
            format.BlockSize = format.Width = format.Height = 0;
        }
        return;
    }
    for (const TFormatSize &entry : kFormatTable)
        if (entry.Id == format.FormatId) {
            format.Width = entry.Width;
            format.Height = entry.Height;
            return;
        }
}

// Sets the browser's cell size: a fixed size for the listed preview ids, else the preview format's
// own size, else 64 x 64. Example: preview id 3004 gives a 56 x 56 cell, though the format table
// lists 56 x 73.
void TIpodPhotoDb::SetPreviewCell()
{
    static const TFormatSize kCells[] = {{1015, 119, 88}, {1032, 42, 37}, {1036, 50, 41},  {3004, 56, 56},
                                         {3011, 75, 75},  {3113, 111, 111}, {4031, 120, 120}};
    for (const TFormatSize &cell : kCells)
        if (cell.Id == PreviewFormat.FormatId) {
            Photos.ThumbnailWidth = cell.Width;
            Photos.ThumbnailHeight = cell.Height;
            return;
        }
    if (PreviewFormat.Width != 0) {
        Photos.ThumbnailWidth = PreviewFormat.Width;
        Photos.ThumbnailHeight = PreviewFormat.Height;
    } else {
        Photos.ThumbnailWidth = Photos.ThumbnailHeight = 64;
    }
}

// Makes the first listed preview file the device holds into the preview format through
// ApplyFormatTable. Without one, FileName stays empty and the empty-name branch applies. Returns
// whether a file was found.
bool TIpodPhotoDb::FindPreviewFile()
{
    static const char *const kFiles[] = {"3309.ithmb", "4031.ithmb", "64x64.ithmb", "120x120.ithmb", "79x79.ithmb"};
    PreviewFormat.NamedFile = true;
    PreviewFormat.FileName.clear();
    bool found = false;
    for (const char *file : kFiles) {
        // A null Device is treated as holding none of the files.
        if (Device && Device->DeviceFileExists(QStringLiteral("PhotoData/Thumbnails/") + QLatin1String(file))) {
            PreviewFormat.FileName = QLatin1String(file);
            found = true;
            break;
        }
    }
    ApplyFormatTable(PreviewFormat);
    return found;
}

} // namespace velmora
