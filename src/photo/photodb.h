#pragma once

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QString>

#include <functional>
#include <vector>

namespace velmora {

class TIpodDevice;

// A picture's preview, kept small: 20,000 previews of a phone stay within a
// few tens of megabytes. A decoded picture is packed as a JPEG file at the
// cell's size; a placeholder is one image shared by every item showing it.
// Painting unpacks it (a cell-sized JPEG decodes in microseconds).
class TPreview {
public:
    bool isNull() const { return FShared.isNull() && FPacked.isEmpty(); }
    // Packs picture (any format) as the item's preview.
    void Set(const QImage &picture);
    // Shows image as it is; it is shared, not copied.
    void SetShared(const QImage &image) { FShared = image; FPacked.clear(); }
    void Clear() { FShared = QImage(); FPacked.clear(); }
    // The preview as an image; a null image when there is none.
    QImage Image() const;
    // Bytes the preview holds of its own (0 for a shared image).
    qsizetype OwnBytes() const { return FPacked.size(); }
    bool Shared() const { return !FShared.isNull(); }

    // Reads of the unpacked image.
    QSize size() const { return Image().size(); }
    QColor pixelColor(int x, int y) const { return Image().pixelColor(x, y); }
    QImage convertToFormat(QImage::Format format) const { return Image().convertToFormat(format); }

private:
    QImage FShared;
    QByteArray FPacked;
};

// One thumbnail format of the device.
struct TPhotoInfo {
    qint32 FormatId = 0;
    qint32 BlockSize = 0;   // bytes per picture in the thumbnail file
    qint32 Width = 0;       // added columns included
    qint32 Height = 0;      // added rows included
    qint32 FileCount = 0;   // numbered files 1..FileCount
    bool NamedFile = false; // one named file instead (iOS: "3309.ithmb")
    QString FileName;
};

struct TPhotoItem {
    QString Name;           // the image id in decimal
    bool Checked = true;
    quint32 ImageId = 0;
    qint32 FileNumber = 0;  // numbered file of the export format holding its block
    quint32 Offset = 0;     // export block offset in that file
    quint32 Size = 0;       // export block size
    quint32 PreviewOffset = 0;
    TPreview Thumb;         // preview, filled by the preview loader
    QString Path;           // full-size picture file, empty when none
    qint32 AlbumIndex = 0;  // last album holding it; 0 none
};

class TPhotoList {
public:
    int Count() const { return int(FItems.size()); }
    TPhotoItem &GetItem(int index) { return FItems[size_t(index)]; }
    const TPhotoItem &GetItem(int index) const { return FItems[size_t(index)]; }
    TPhotoItem &Add();
    void RemoveLast() { FItems.pop_back(); }
    void Clear();
    void CheckItem(int index);
    void UncheckItem(int index);

    qint32 CheckedCount = 0;
    qint64 CheckedSize = 0;
    qint32 ThumbnailWidth = 0;
    qint32 ThumbnailHeight = 0;

private:
    std::vector<TPhotoItem> FItems;
};

struct TPhotoAlbumItem {
    QString Name;
    std::vector<quint32> ImageIds;
    std::vector<int> Indices;   // into Photos
    qint32 Count = 0;           // entries in Indices
    qint32 AlbumId = 0;
};

class TPhotoAlbumList {
public:
    int Count() const { return int(FItems.size()); }
    TPhotoAlbumItem &GetItem(int index) { return FItems[size_t(index)]; }
    const TPhotoAlbumItem &GetItem(int index) const { return FItems[size_t(index)]; }
    TPhotoAlbumItem &Add();
    void Clear() { FItems.clear(); }

private:
    std::vector<TPhotoAlbumItem> FItems;
};

// A picture of the camera roll.
struct TCamPhotoItem {
    bool Checked = false;
    QString Path;           // as the device listing gave it
    TPreview Thumb;         // preview, filled by the preview loader
    QString FileName;       // the part of Path after its last '/' or '\\'
};

class TCamPhotoList {
public:
    int Count() const { return int(FItems.size()); }
    TCamPhotoItem &GetItem(int index) { return FItems[size_t(index)]; }
    const TCamPhotoItem &GetItem(int index) const { return FItems[size_t(index)]; }
    TCamPhotoItem &Add();
    void Clear();
    void CheckItem(int index);
    void UncheckItem(int index);

    qint32 CheckedCount = 0;
    QString CameraFolder;   // the device's camera folder

private:
    std::vector<TCamPhotoItem> FItems;
};

// Held by the preview loader while it writes a picture's Thumb and by the
// browser while it draws one.
extern QMutex ThumbnailLock;

class TIpodPhotoDb;
// The photo library the picture browser shows; set and cleared by it only.
extern TIpodPhotoDb *CurrentPhotoDb;

// The photo library of the connected device.
class TIpodPhotoDb {
public:
    TIpodPhotoDb(TIpodDevice *device, bool includeCameraRoll);
    ~TIpodPhotoDb();
    TIpodPhotoDb(const TIpodPhotoDb &) = delete;
    TIpodPhotoDb &operator=(const TIpodPhotoDb &) = delete;

    bool IncludeCameraRoll = false;
    QString ErrorLog;
    QString TargetFolder;
    bool StopRequested = false;
    bool HasFullSizeFiles = false;
    TPhotoList Photos;
    TPhotoAlbumList Albums;
    TCamPhotoList CameraPhotos;
    QByteArray BmpHeader;   // 66 bytes
    TIpodDevice *Device = nullptr;
    TPhotoInfo ExportFormat;
    TPhotoInfo PreviewFormat;
    QByteArray BlockStream;
    std::function<void(const QString &)> OnProgress;
    bool UseAlbumFolders = true;

    // The iOS photo library and the camera roll join the loading order
    // here; an empty one is not available in this build.
    struct TSources {
        std::function<bool(TIpodPhotoDb &, const QString &sqlitePath)> LoadPhotosSqlite;
        std::function<int(TIpodPhotoDb &)> LoadCameraRoll;
    } Sources;

    void AddLog(const QString &text);
    bool LoadPhotoLibrary();

    // ---- the photo library of iOS devices ----
    // Reads the store "Photos.sqlite" at path (a local copy, or the file on a
    // mounted volume); throws when the database layer fails.
    bool LoadPhotosSqlite(const QString &path);

    // ---- the camera roll ----
    // Lists the camera-roll files into CameraPhotos, unchecked; their number.
    int LoadCameraRoll();

    // ---- export into a folder of the computer ----
    // The proposed target: the pictures folder + "iPod Photos/"; empty when
    // the computer has no pictures folder.
    static void DefaultPictureFolder(QString &folder);
    // Checks folder for the checked pictures and makes it TargetFolder; on
    // refusal folder holds the message to show.
    bool PrepareTarget(QString &folder);
    // Bytes the checked pictures are expected to need (camera photos not
    // counted): their sizes, else the export format's block size, else a
    // guess per picture.
    qint64 TargetSizeEstimate() const;
    // Writes the checked pictures at the best quality the device holds;
    // the number of pictures written.
    int ExportPictures();
    int ExportIpodPictures();
    int ExportIosPictures();
    // Copies the checked camera-roll photos into TargetFolder/Camera_Roll/.
    // Copies nothing when StopRequested is set already (only ExportPictures
    // clears it, at the start of a transfer).
    int ExportCameraRoll();
    // What the exports did with each checked item: ExportPictures starts
    // it afresh, ExportCameraRoll adds to it.
    struct TExportResult {
        int Copied = 0;        // written now
        int AlreadyThere = 0;  // the same picture was there already
        int Failed = 0;        // could not be read, decoded or written
        int NotOnDevice = 0;   // kept in the cloud only: the device has no file;
                               // logged once each, never counted as a copy error
    };
    TExportResult ExportResult;
    // The counts as one line for the user.
    QString ExportCountsLine() const;
    // Where a picture goes: its album's folder (created) or TargetFolder.
    QString AlbumFolder(const TPhotoItem &photo);
    // An album name as a folder name: cut, trimmed, no characters a file
    // system refuses.
    static QString SafeFolderName(const QString &name);
    // A baseline JPEG file of the picture, as 24-bit colour; empty on failure.
    static QByteArray EncodeJpeg(const QImage &picture, int quality = 90);
    // A planar 4:2:0 block (1067) straight into a baseline JPEG file: its
    // planes mapped to JPEG's full-range YCbCr, no RGB in between.
    static QByteArray EncodePlanarJpeg(const QByteArray &block, int quality = 90);

    // Pauses before the one retry of a copy that failed with an I/O error.
    int PictureRetryPauseMs = 2000;
    int CameraRetryPauseMs = 1000;

    // ---- the Photo Database of classic iPods ----
    bool ParsePhotoDatabase();
    // The same, over a database held in memory.
    bool ParsePhotoDatabase(const QByteArray &file);
    static void ApplyFormatTable(TPhotoInfo &format);
    void SetPreviewCell();
    void LinkAlbums();
    bool FindPreviewFile();

    // ---- thumbnail blocks ----
    void BuildBmpHeader(bool preview);
    // A 16-bit little-endian block through the bitmap header and the image
    // reader, as the format's header describes it.
    QImage DecodeBitmapBlock(const QByteArray &block, bool preview);
    // The same pixels straight into an image.
    static QImage Decode16Bit(const QByteArray &block, int width, int height, bool fiveFiveFive);
    // 1023: 176 x 132, big-endian words.
    QImage DecodeSwappedBlock(const QByteArray &block);
    // 1019: 720 x 480 interlaced UYVY, to 640 x 480.
    static QImage DecodeUyvyBlock(const QByteArray &block);
    static void DecodeUyvyField(const QByteArray &block, int field, QImage &target);
    // 1067: 720 x 480 planar 4:2:0.
    static QImage DecodePlanarBlock(const QByteArray &block);
    static quint8 ClampByte(long double value);
    static void ResizeBilinear(const QImage &source, QImage &target);

    // Reads and decodes a picture's export block (empty image on failure).
    QImage ReadExportPicture(const TPhotoItem &photo);
    // Reads and decodes a picture's preview block (empty image on failure).
    // Where no thumbnail format holds previews, the preview is made from
    // the picture's full-size file.
    QImage ReadPreviewPicture(const TPhotoItem &photo);
    QImage ReadFullSizePreview(const TPhotoItem &photo);
    // The device path of a picture's full-size file; empty when none.
    QString FullSizeDevicePath(const TPhotoItem &photo) const;
    // The device path of a picture's full-size file as the store it came
    // from names it: Photos.sqlite a path below the device's media folder,
    // the Photo Database a colon path below "Photos".
    static QString FullSizeFilePath(const TPhotoItem &photo, bool fromPhotosSqlite);
    // The preview loader's road: the preview file opened once, then block
    // after block, each decoded straight from its 16-bit words (the same
    // pixels the bitmap reader gives, without the detour through a header;
    // a short block is completed with black).
    bool OpenPreviewFile();
    bool ReadPreviewBlock(const TPhotoItem &photo, QByteArray &block);
    QImage DecodePreviewBlock(const QByteArray &block) const;
    // The file a numbered or named block lives in, as OpenThumbFile takes it.
    static QString ThumbFileName(const TPhotoInfo &format, int fileNumber);
    // Releases the thumbnail file the last reads kept open.
    void CloseThumbFile();

private:
    class TReader;
    bool ReadBlock(const QString &file, qint64 size, qint64 offset, QByteArray &block);

    int CopyFullSizeFiles(bool fromPhotosSqlite);
    int ExportDecodedPictures();
    QImage DecodeExportBlock(const QByteArray &block);
    bool WritePicture(const QString &out, const QByteArray &bytes);
    // Writes a decoded picture into folder under fileName, or, when another
    // picture has that name, the next numbered name; counts the outcome.
    void WriteDecodedPicture(const QString &folder, const QString &fileName, const QByteArray &bytes);

    QString FOpenThumbFile;
    qint64 FOpenBlockSize = 0;
};

} // namespace velmora
