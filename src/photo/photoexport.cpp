// Export of the checked pictures and camera-roll photos into a folder of the
// computer, at the best quality the device holds: full-size files copied as
// they are, otherwise the largest thumbnail format decoded and saved as JPEG.
#include "photodb.h"

#include "filecopy.h"
#include "ipoddevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>

namespace velmora {

namespace {

// What the device layer returns for an I/O error: worth one retry (a device
// that was busy for a moment).
constexpr int kRetryCode = EIO;
// After this many failed copies a run gives up.
constexpr int kMaxCopyErrors = 30;
// Bytes per picture assumed when nothing better is known.
constexpr qint64 kBytesPerPictureGuess = 819200;
// An album name this long or longer is cut to kAlbumNameCut characters.
constexpr int kAlbumNameLimit = 42;
constexpr int kAlbumNameCut = 41;
// The interlaced 1019 block is always read whole.
constexpr qint64 kUyvyBlockBytes = 691200;
constexpr int kJpegBlockFormat = 1081;

const QString kCameraRollFolder = QStringLiteral("Camera_Roll");

// The word of the open-failure message for each thumbnail layout.
QString FormatWord(int formatId)
{
    switch (formatId) {
    case 1019: return QStringLiteral("uYUV");
    case 1023: return QStringLiteral("nRGB");
    case 1067: return QStringLiteral("Yuv");
    case kJpegBlockFormat: return QStringLiteral("Jpg");
    default: return QStringLiteral("RGB");
    }
}

struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError *>(info->err)->Jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Numbered names tried for one picture before it counts as failed.
constexpr int kMaxNumberedNames = 9999;

} // namespace

void TIpodPhotoDb::DefaultPictureFolder(QString &folder)
{
    folder = TIpodDevice::DefaultTargetFolder(true);
    if (!folder.isEmpty())
        folder += QStringLiteral("iPod Photos/");
}

qint64 TIpodPhotoDb::TargetSizeEstimate() const
{
    qint64 estimate = Photos.CheckedSize;
    if (estimate <= 0)
        estimate = qint64(ExportFormat.BlockSize) * Photos.CheckedCount;
    if (estimate <= 0)
        estimate = qint64(Photos.CheckedCount) * kBytesPerPictureGuess;
    return estimate;
}

bool TIpodPhotoDb::PrepareTarget(QString &folder)
{
    if (!Device->CheckDestination(folder, TargetSizeEstimate()))
        return false;
    TargetFolder = folder;
    return true;
}

QString TIpodPhotoDb::SafeFolderName(const QString &name)
{
    QString result;
    if (name.size() >= kAlbumNameLimit) {
        // A cut between the two halves of a character would leave half of it.
        int cut = kAlbumNameCut;
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        result = name.left(cut).trimmed();
    } else if (name.isEmpty()) {
        result = QStringLiteral("Album_Unknown");
    } else {
        result = name.trimmed();
    }
    for (QChar &c : result) {
        // Control characters (a NUL would end the name where the system
        // reads it) become '_' like the characters folders cannot hold.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = u'_';
            continue;
        }
        switch (c.unicode()) {
        case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
            c = u'_';
            break;
        default:
            break;
        }
    }
    // "." and ".." name no new folder; they would put the album's pictures
    // beside or above the target.
    if (result == QStringLiteral(".") || result == QStringLiteral(".."))
        result.fill(u'_');
    return result;
}

QString TIpodPhotoDb::AlbumFolder(const TPhotoItem &photo)
{
    if (!UseAlbumFolders || photo.AlbumIndex < 1 || photo.AlbumIndex >= Albums.Count())
        return TargetFolder;
    const QString name = SafeFolderName(Albums.GetItem(photo.AlbumIndex).Name);
    if (name.isEmpty())
        return TargetFolder;
    const QString folder = TargetFolder + name + u'/';
    return QDir().mkpath(folder) ? folder : TargetFolder;
}

namespace {

// One JPEG compression into memory: the encoder set up for width x height
// in the given colour space with baseline quality tables, setUp adjusting it
// before the start, write feeding every row. Empty when libjpeg reports an
// error: its error exit jumps back here, so setUp and write must hold no
// object that needs its destructor run.
template <typename TSetUp, typename TWrite>
QByteArray CompressJpeg(int width, int height, J_COLOR_SPACE space, int quality, TSetUp setUp, TWrite write)
{
    jpeg_compress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    error.Manager.output_message = OnJpegMessage;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE); // baseline tables
    setUp(info);
    jpeg_start_compress(&info, TRUE);
    write(info);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

} // namespace

QByteArray TIpodPhotoDb::EncodeJpeg(const QImage &picture, int quality)
{
    if (picture.isNull())
        return {};
    const QImage rgb = picture.format() == QImage::Format_RGB888 ? picture
                                                                  : picture.convertToFormat(QImage::Format_RGB888);
    return CompressJpeg(rgb.width(), rgb.height(), JCS_RGB, quality, [](jpeg_compress_struct &) {},
                        [&rgb](jpeg_compress_struct &info) {
                            while (info.next_scanline < info.image_height) {
                                JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
                                jpeg_write_scanlines(&info, &row, 1);
                            }
                        });
}

QByteArray TIpodPhotoDb::EncodePlanarJpeg(const QByteArray &block, int quality)
{
    // The block is already YCbCr 4:2:0 (studio range, as BT.601 video keeps
    // it), which is what a JPEG file stores: mapping each sample to JPEG's
    // full range hands the planes to the encoder as they are, with no trip
    // through RGB and back. The mapping follows the decoder's own sums:
    // R = 1.164 (Y-16) + 1.596 (V-128) is JPEG's Y' + 1.402 (Cr-128), so
    // Y' = 1.164 (Y-16), Cr-128 = 1.596/1.402 (V-128), Cb-128 = 2.018/1.772
    // (U-128); green then comes out as 0.391 (U-128) + 0.813 (V-128).
    constexpr int kWidth = 720, kHeight = 480, kChromaWidth = 360;
    constexpr int kUPlane = 345600, kVPlane = 432000, kBlockBytes = 518400;
    constexpr uchar kChromaLow = 16, kChromaHigh = 239;
    static const auto kMaps = [] {
        std::array<std::array<JSAMPLE, 256>, 3> maps{};
        for (int i = 0; i < 256; ++i) {
            maps[0][size_t(i)] = JSAMPLE(ClampByte(1.164L * (i - 16)));
            maps[1][size_t(i)] = JSAMPLE(ClampByte(128 + 2.018L / 1.772L * (i - 128)));
            maps[2][size_t(i)] = JSAMPLE(ClampByte(128 + 1.596L / 1.402L * (i - 128)));
        }
        return maps;
    }();
    // Chroma outside 16..239 has no place in JPEG's range: the decoder's
    // clamping of such colours, and a short block (read as zeros), go the
    // long way through the decoded picture.
    const uchar *in = reinterpret_cast<const uchar *>(block.constData());
    bool fits = block.size() >= kBlockBytes;
    for (qsizetype i = kUPlane; fits && i < kBlockBytes; ++i)
        fits = in[i] >= kChromaLow && in[i] <= kChromaHigh;
    if (!fits)
        return EncodeJpeg(DecodePlanarBlock(block), quality);
    QByteArray planes(kBlockBytes, '\0');
    uchar *out = reinterpret_cast<uchar *>(planes.data());
    const qsizetype starts[4] = {0, kUPlane, kVPlane, kBlockBytes};
    for (int plane = 0; plane < 3; ++plane) {
        const std::array<JSAMPLE, 256> &map = kMaps[size_t(plane)];
        for (qsizetype i = starts[plane]; i < starts[plane + 1]; ++i)
            out[i] = map[in[i]];
    }

    const auto setUp = [](jpeg_compress_struct &info) {
        info.raw_data_in = TRUE;
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    };
    const auto write = [out](jpeg_compress_struct &info) {
        JSAMPROW luma[16], blue[8], red[8];
        JSAMPARRAY rows[3] = {luma, blue, red};
        while (info.next_scanline < info.image_height) {
            const int top = int(info.next_scanline);
            for (int r = 0; r < 16; ++r)
                luma[r] = out + qsizetype(top + r) * kWidth;
            for (int r = 0; r < 8; ++r) {
                blue[r] = out + kUPlane + qsizetype(top / 2 + r) * kChromaWidth;
                red[r] = out + kVPlane + qsizetype(top / 2 + r) * kChromaWidth;
            }
            jpeg_write_raw_data(&info, rows, 16);
        }
    };
    return CompressJpeg(kWidth, kHeight, JCS_YCbCr, quality, setUp, write);
}

int TIpodPhotoDb::ExportPictures()
{
    if (PreviewFormat.NamedFile)
        return ExportIosPictures();
    return ExportIpodPictures();
}

int TIpodPhotoDb::ExportIosPictures()
{
    StopRequested = false;
    ExportResult = TExportResult();
    return CopyFullSizeFiles(true);
}

int TIpodPhotoDb::ExportIpodPictures()
{
    StopRequested = false;
    ExportResult = TExportResult();
    if (HasFullSizeFiles)
        return CopyFullSizeFiles(false);
    return ExportDecodedPictures();
}

int TIpodPhotoDb::CopyFullSizeFiles(bool fromPhotosSqlite)
{
    int copied = 0;
    int errors = 0;
    for (int i = 0; i < Photos.Count() && !StopRequested; ++i) {
        const TPhotoItem &photo = Photos.GetItem(i);
        if (!photo.Checked)
            continue;
        // Photos.sqlite names "DCIM/100APPLE/IMG_0001.JPG"; the Photo
        // Database ":Full Resolution:2006:IMG_0001.JPG" below "Photos".
        const qsizetype cut = fromPhotosSqlite ? photo.Path.lastIndexOf(u'/')
                                               : std::max(photo.Path.lastIndexOf(u':'), photo.Path.lastIndexOf(u'\\'));
        QString name = photo.Path.mid(cut + 1);
        const QString source = FullSizeFilePath(photo, fromPhotosSqlite);
        if (OnProgress)
            OnProgress(name);
        if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
            // No file name to write under.
            AddLog(photo.Path + QStringLiteral(": Error ") + QString::number(ENOENT));
            ++ExportResult.Failed;
            if (++errors > kMaxCopyErrors) {
                AddLog(QStringLiteral("Too many error, transfer abort."));
                break;
            }
            continue;
        }
        const QString folder = AlbumFolder(photo);
        bool present = false;
        int k = 0;
        while (QFileInfo::exists(folder + name)) {
            const qint64 local = TIpodDevice::LocalFileSize(folder + name);
            if (local != 0 && local == Device->IpodPathFileSize(source)) {
                present = true;
                break;
            }
            ++k;
            name = QString::number(k) + u'_' + name;
        }
        if (present) {
            ++ExportResult.AlreadyThere;
            continue;
        }
        int error = Device->CopyIpodPathFile(source, folder + name);
        if (error == kRetryCode) {
            QThread::msleep(unsigned(PictureRetryPauseMs));
            error = Device->CopyIpodPathFile(source, folder + name);
        }
        if (error == 0) {
            ++copied;
            ++ExportResult.Copied;
            continue;
        }
        // A phone that keeps its originals in the cloud names files it does
        // not hold: no fault of the copy, and no reason to stop the run.
        // A device that went away holds no file either: only a device that
        // still answers for the library's own folder tells "not there".
        // The same path the copy read.
        if (fromPhotosSqlite && !Device->DeviceFileExists(source)
            && Device->DeviceDirExists(QStringLiteral("/PhotoData"))) {
            ++ExportResult.NotOnDevice;
            AddLog(photo.Path + QStringLiteral(": not on this device"));
            continue;
        }
        ++ExportResult.Failed;
        AddLog(photo.Path + QStringLiteral(": Error ") + QString::number(error));
        if (++errors > kMaxCopyErrors) {
            AddLog(QStringLiteral("Too many error, transfer abort."));
            break;
        }
    }
    return copied;
}

QImage TIpodPhotoDb::DecodeExportBlock(const QByteArray &block)
{
    switch (ExportFormat.FormatId) {
    case 1019: return DecodeUyvyBlock(block);
    case 1023:
        BuildBmpHeader(false);
        return DecodeSwappedBlock(block);
    case 1067: return DecodePlanarBlock(block);
    default: return DecodeBitmapBlock(block, false);
    }
}

bool TIpodPhotoDb::WritePicture(const QString &out, const QByteArray &bytes)
{
    const int error = WriteFileNoReplace(out, bytes);
    if (error == 0 || error == EEXIST)
        return error == 0;
    // A full disk or a folder that went away: every later picture would fail
    // the same way. The partial file is gone; the run ends here.
    AddLog(QStringLiteral("[X]Cannot write ") + out + QStringLiteral(": ") + ErrorText(error));
    StopRequested = true;
    return false;
}

void TIpodPhotoDb::WriteDecodedPicture(const QString &folder, const QString &fileName, const QByteArray &bytes)
{
    // Decoded pictures are named after their image id, and every iPod
    // numbers its pictures from about 100: a second device's pictures meet
    // the first one's names. The same bytes are the same picture; other
    // bytes keep their file and the new picture takes the next numbered
    // name, as camera photos do.
    QString name = fileName;
    for (int k = 1; k <= kMaxNumberedNames; ++k) {
        const QString out = folder + name;
        const QFileInfo existing(out);
        if (existing.exists() || existing.isSymLink()) {
            if (SameFileBytes(out, bytes)) {
                ++ExportResult.AlreadyThere;
                return;
            }
        } else if (WritePicture(out, bytes)) {
            ++ExportResult.Copied;
            return;
        } else if (!QFileInfo(out).exists() && !QFileInfo(out).isSymLink()) {
            // Not written and not there: the disk or the folder failed
            // (logged, and the run stops).
            ++ExportResult.Failed;
            return;
        }
        name = QString::number(k) + u'_' + name;
    }
    AddLog(QStringLiteral("[X]Cannot write ") + folder + fileName + QStringLiteral(": ") + ErrorText(EEXIST));
    ++ExportResult.Failed;
}

int TIpodPhotoDb::ExportDecodedPictures()
{
    CloseThumbFile(); // the export opens its files itself
    const int formatId = ExportFormat.FormatId;
    for (int n = 1; n <= ExportFormat.FileCount; ++n) {
        qint64 openSize = formatId == 1019 ? kUyvyBlockBytes : ExportFormat.BlockSize;
        if (formatId == kJpegBlockFormat) {
            // JPEG blocks are read with each picture's own size: the file is
            // opened for the largest of them.
            for (int i = 0; i < Photos.Count(); ++i)
                if (Photos.GetItem(i).FileNumber == n)
                    openSize = std::max<qint64>(openSize, Photos.GetItem(i).Size);
        }
        if (!Device->OpenThumbFile(ThumbFileName(ExportFormat, n), openSize)) {
            AddLog(QStringLiteral("Cannot open ") + FormatWord(formatId) + QStringLiteral(" DB: ")
                   + QString::number(formatId) + u'_' + QString::number(n));
            AddLog(Device->ErrorLog);
            // Its pictures are not written.
            for (int i = 0; i < Photos.Count(); ++i)
                if (Photos.GetItem(i).Checked && Photos.GetItem(i).FileNumber == n)
                    ++ExportResult.Failed;
            continue;
        }
        for (int i = 0; i < Photos.Count(); ++i) {
            const TPhotoItem &photo = Photos.GetItem(i);
            if (photo.Checked && photo.FileNumber == n) {
                const QString fileName = QString::number(photo.ImageId) + QStringLiteral(".jpg");
                const qint64 size = formatId == kJpegBlockFormat ? qint64(photo.Size)
                    : formatId == 1019                           ? kUyvyBlockBytes
                                                                 : qint64(ExportFormat.BlockSize);
                QByteArray bytes;
                if (Device->ReadThumbBlock(size, BlockStream, photo.Offset)) {
                    if (formatId == kJpegBlockFormat)
                        bytes = BlockStream; // stored as JPEG already: written unchanged
                    else if (formatId == 1067)
                        bytes = EncodePlanarJpeg(BlockStream);
                    else
                        bytes = EncodeJpeg(DecodeExportBlock(BlockStream));
                    if (bytes.isEmpty())
                        AddLog(fileName + QStringLiteral(": cannot be decoded"));
                } else {
                    // A thumbnail file that ends inside the block (cut short,
                    // or a database that points past it): the picture is not
                    // there to write.
                    AddLog(fileName + QStringLiteral(": Error ") + QString::number(EIO));
                }
                BlockStream.clear();
                if (bytes.isEmpty())
                    ++ExportResult.Failed;
                else
                    WriteDecodedPicture(AlbumFolder(photo), fileName, bytes);
                if (OnProgress)
                    OnProgress(fileName);
            }
            if (StopRequested)
                break;
        }
        Device->CloseThumbFile();
        if (StopRequested)
            break;
    }
    return ExportResult.Copied;
}

QString TIpodPhotoDb::ExportCountsLine() const
{
    return QStringLiteral("Copied: %1, already there: %2, failed: %3, not on this device: %4")
        .arg(ExportResult.Copied)
        .arg(ExportResult.AlreadyThere)
        .arg(ExportResult.Failed)
        .arg(ExportResult.NotOnDevice);
}

int TIpodPhotoDb::ExportCameraRoll()
{
    // It follows ExportPictures in one transfer: a cancel or a write that
    // failed for good (a full disk) there ends the whole transfer.
    if (StopRequested || CameraPhotos.CheckedCount <= 0)
        return 0;
    const QString dir = TargetFolder + kCameraRollFolder + u'/';
    if (!QDir().mkpath(dir))
        return 0;
    int copied = 0;
    int errors = 0;
    for (int i = 0; i < CameraPhotos.Count() && !StopRequested; ++i) {
        const TCamPhotoItem &photo = CameraPhotos.GetItem(i);
        if (!photo.Checked)
            continue;
        if (OnProgress)
            OnProgress(photo.FileName);
        // Cameras reuse names across their numbered folders: only the same
        // name with the same size is the same photo; another size gets a
        // numbered name.
        const qint64 size = Device->IsIosDevice ? qint64(Device->IpodPathFileSize(photo.Path))
                                                : TIpodDevice::LocalFileSize(photo.Path);
        QString name = photo.FileName;
        bool present = false;
        for (int k = 1; QFileInfo::exists(dir + name); ++k) {
            // A size that could not be read (0) matches nothing: an empty
            // leftover is no finished copy.
            if (size > 0 && TIpodDevice::LocalFileSize(dir + name) == size) {
                present = true;
                break;
            }
            name = QString::number(k) + u'_' + name;
        }
        if (present) {
            ++ExportResult.AlreadyThere;
            continue;
        }
        int error = Device->CopyDeviceFile(photo.Path, dir + name);
        if (error == kRetryCode) {
            QThread::msleep(unsigned(CameraRetryPauseMs));
            error = Device->CopyDeviceFile(photo.Path, dir + name);
        }
        if (error == 0) {
            ++copied;
            ++ExportResult.Copied;
            continue;
        }
        ++ExportResult.Failed;
        AddLog(photo.Path + QStringLiteral(": Error ") + QString::number(error));
        if (++errors > kMaxCopyErrors) {
            AddLog(QStringLiteral("Too many error, camera photos transfer abort."));
            break;
        }
    }
    return copied;
}

} // namespace velmora
