#pragma once

#include "blockfile.h"
#include "memorystream.h"
#include "sqlitedb.h"
#include "volumesource.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>

#include <functional>
#include <memory>

namespace velmora {

class TIosHelper;

// One file of the device read in pieces at chosen offsets (the head of a
// picture), without reading the rest of it. Each read asks the device for
// just the bytes wanted.
class TDevicePieces {
public:
    virtual ~TDevicePieces() = default;
    // Bytes of the file; 0 when unknown.
    virtual qint64 Size() const = 0;
    // Up to count bytes at offset, replacing out; fewer at the end of the
    // file. False when the device cannot be read.
    virtual bool ReadAt(qint64 offset, qint64 count, QByteArray &out) = 0;
};

// The connected-device object: finds an iPod mounted as a volume (and, once
// the mobile-device library is bound, an iOS device), keeps the connection
// state and a text log, and is the one road to the device's files.
// One exists from the main window's first activation until the device is
// lost; the owner then frees it and creates a fresh one.
class TIpodDevice : public QObject {
    Q_OBJECT
public:
    using TConnectionHandler = std::function<void(QObject *owner, bool connected)>;

    // What a device object may serve. NamedFolder: only the iPod folders of
    // its volume source (velmora-cli --device-root): the mobile-device
    // library is not loaded and no iOS device is served.
    enum class TScope { AnyDevice, NamedFolder };

    // volumes: where mounts are listed and changes announced; not owned.
    TIpodDevice(TConnectionHandler onConnectionChange, QObject *owner, TVolumeSource *volumes,
                TScope scope = TScope::AnyDevice);
    ~TIpodDevice() override;

    // ---- state read by the rest of the program ----
    QString ErrorLog;             // every line preceded by "\r\n"
    // Written on the UI thread (and the device library's notice thread),
    // read by the copy and preview threads as well: atomic.
    std::atomic<bool> IsIosDevice{false};
    std::atomic<bool> IsConnected{false};
    QString DriveRoot;            // mount point of the iPod, no trailing '/'; empty for iOS or none; kept after a loss
    QString TempFile;             // scratch name for copies from an iOS device; empty if none
    TConnectionHandler OnConnectionChange;
    bool ThumbnailsLoading = false;
    bool ITunesMissing = false;
    int NotifyHandle = -1;        // read-only handle held on the iPod's mount point
    QString DisplayName;
    // An iOS device is attached but waits for its user to unlock it and tap
    // Trust; TrustWaitChanged tells when this changes.
    bool WaitingForTrust = false;

    // ---- session and detection ----
    bool ScanDrives();
    // Like ScanDrives, but only the volume mounted at (or the folder named
    // as) mountPoint is looked at: whatever else is mounted, that one is read.
    bool ScanDrive(const QString &mountPoint);
    bool ProbeDrive(const TVolume &volume);
    void OnIosConnection(TIosHelper *client, bool connected);
    void AddLog(const QString &line);
    QString GetDeviceName();
    void SetDeviceName(const QString &name);
    static bool IsITunesRunning();
    static void StopITunesAutoSync();
    // The serial number of a mounted iPod (from its SysInfo files), the
    // UDID of an iOS device; empty when unknown.
    QString DeviceSerial();

Q_SIGNALS:
    void TrustWaitChanged(bool waiting);

public:

    // ---- file access ----
    bool DeviceFileExists(const QString &path);
    bool ReadDeviceFile(const QString &path, TMemoryStream &stream);
    bool ReadMusicDb(TMemoryStream &stream, bool &compressed);
    // The music database for a reader that walks it in blocks: on a mounted
    // iPod the plain iTunesDB is opened as file (stream stays empty);
    // iTunesCDB and the database of an iOS device come whole in stream, as
    // ReadMusicDb gives them. The same log lines as ReadMusicDb.
    bool OpenMusicDb(TBlockFile &file, TMemoryStream &stream, bool &compressed);
    // Logs a database file that failed while it was read in blocks (cut
    // short or rewritten meanwhile), as a failed ReadDeviceFile does.
    void BlockReadFailed(const QString &localPath, int error);
    bool ReadPhotoDb(TMemoryStream &stream);
    int ReadImageFile(const QString &path, TMemoryStream &stream);
    QString FetchMusicDbFile(const QString &name, bool inItlp, const QString &suffix);
    QString FetchPhotoDataFile(const QString &name, const QString &suffix);
    QString FetchBooksPlist(bool purchased);
    QString FetchRingtonesPlist();
    QString ConvertPlist(const QString &source, const QString &target);
    bool OpenThumbFile(const QString &name, qint64 blockSize);
    bool ReadThumbBlock(qint64 count, QByteArray &stream, qint64 offset);
    void CloseThumbFile();
    // The device file at path for reads in pieces; none when it is not a
    // readable regular file.
    std::unique_ptr<TDevicePieces> OpenPieces(const QString &path);
    int CopyIpodPathFile(const QString &ipodPath, const QString &localFile);
    int CopyDeviceFile(const QString &path, const QString &localFile);
    qint32 IpodPathFileSize(const QString &ipodPath);
    static qint64 LocalFileSize(const QString &path);
    static bool SameSize(const QString &path, qint64 size);
    // found, when given, tells whether the name left is a file of the same
    // size that was there already (nothing was copied).
    int CopyFileUnique(const QString &ipodPath, QString &base, qint64 size, bool *found = nullptr);
    int CopyDeviceFolder(const QString &folder, QString &target);
    int CopyMediaItem(const QString &path, QString &base, bool &isFolder, qint64 size);
    bool CheckDestination(QString &folder, qint64 needed);
    static QString DefaultTargetFolder(bool pictures);
    static QString FormatSize(qint64 bytes);
    // The extension, with its dot, of the last part of a device path in any
    // form (colons, slashes or backslashes); empty when it has none.
    static QString ExtensionOf(const QString &path);
    // The same, looked at in place.
    static QStringView ExtensionViewOf(QStringView path);
    // The device path of a location: a database's colon form (a leading
    // ':', or no '/' at all) with its colons turned into slashes; any other
    // path as it is.
    static QString DevicePathOf(const QString &ipodPath);
    // The device object's private temporary folder (mode 0700); empty when
    // none could be made.
    QString ScratchFolder() const;
    // Opens an SQLite database of the device: a copy fetched into the
    // private folder as it is; a file on a mounted volume read-only and
    // immutable, or, with a non-empty "-wal" beside it, through a private
    // copy of both so the rows of the log are read (the private folder is
    // made then if it does not exist yet).
    TSqliteDb OpenDeviceDatabase(const QString &file);
    bool DeviceDirExists(const QString &path);
    // The local file of a device path on a mounted iPod, for readers that
    // keep their own handle (safe from any thread: it only looks at the
    // volume); empty for an iOS device, a missing file or a path that would
    // leave the volume.
    QString MountedFilePath(const QString &path) const;
    QString DcimPath() const;
    bool HasDcim();
    int ListCameraRoll(QStringList &list);
    int ListRecordings(QStringList &list);
    // Bytes of a device file, or of every file below a device folder (a book
    // stored unpacked); 0 when unknown. Takes a device path with either slash.
    qint64 DeviceItemSize(const QString &path);

private:
    void VolumesChanged();
    void VolumeArrived(const TVolume &volume);
    void VolumeRemoved(const TVolume &volume);
    bool RegisterVolumeNotification();
    void UnregisterVolumeNotification();
    void PrepareTempFile();
    // Maps a device-relative path onto the mounted volume, matching folder
    // names without regard to case; false when the path would leave it.
    bool LocalDrivePath(const QString &path, QString &local) const;
    QString IosStatus() const;
    bool FetchToScratch(const QString &devicePath, const QString &local);
    bool ReadDeviceFileWhole(const QString &path, TMemoryStream &stream);
    int CopyLocalSource(const QString &source, const QString &localFile);

    QObject *FOwner = nullptr;
    QPointer<TVolumeSource> FVolumes; // may go before this object
    QList<TVolume> FKnownVolumes;
    std::unique_ptr<TIosHelper> FIosHelper;
    std::unique_ptr<QTemporaryDir> FTempDir;
    QString FCanonicalRoot;
    std::unique_ptr<QFile> ThumbStream;
    QByteArray ThumbBuffer;
};

// The live device object; set and cleared by the main window only.
extern TIpodDevice *CurrentDevice;

} // namespace velmora
