#pragma once

#include "mobiledevice.h"

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

namespace velmora {

// Client of the file service (AFC) of iPhones, iPod touch and iPads, reached
// through libimobiledevice. It learns of devices from usbmuxd's notices,
// opens a session and the file service when one arrives, reports arrival
// and loss to its owner (the device object) and offers the file operations
// the device object builds on. Paths are UTF-8 with '/' separators.
//
// Threads: notices arrive on the library's thread and are handed to the
// thread that created this object (the UI thread), where arrival, loss and
// the retries of a device waiting for its user run. File operations may run
// on a copy or thumbnail thread meanwhile; one lock keeps the file-service
// connection alive while an operation uses it, and a lost device makes a
// running whole-file read stop at its next block.
class TIosHelper {
public:
    using TConnectionHandler = std::function<void(QObject *owner, TIosHelper *client, bool connected)>;
    using TTrustHandler = std::function<void(QObject *owner, TIosHelper *client, bool waiting)>;

    // File kinds of GetFileKind.
    enum { kRegularFile = 0, kFolder = 1, kOtherKind = 2, kUnknownKind = 3 };

    // loadLibrary false: the mobile-device library is not loaded
    // (LibraryLoaded stays false), for a device object that serves a named
    // folder only.
    TIosHelper(TConnectionHandler onConnection, QObject *owner, bool loadLibrary = true);
    ~TIosHelper();
    TIosHelper(const TIosHelper &) = delete;
    TIosHelper &operator=(const TIosHelper &) = delete;

    // Raw status of the last library call that records one (AFC, lockdownd
    // or idevice values, negative ones stored as their unsigned 32 bits).
    // Set by the thread that made the call, read by others for their log
    // lines: atomic, so a reader never waits for a block read in progress.
    std::atomic<quint32> LastError{0};
    bool LibraryLoaded = false;
    TConnectionHandler OnConnection;
    // Called with true when an attached device waits for its user to unlock
    // it and tap Trust, and with false when that wait ends.
    TTrustHandler OnTrustWait;
    bool TrustPending = false;

    bool Subscribe();
    bool DeviceAttached(const QByteArray &udid);
    void DeviceDetached();
    bool OpenAfc(const char *name);
    void CloseAfc();
    void SetBufferSize(qint64 size);
    qint64 BufferSize() const { return FReadBufferSize; }

    // What the device says of a path, from one question: its kind (a
    // k...Kind value), size and modification time (nanoseconds since 1970);
    // the size and time are 0 when unknown.
    struct TFileInfo {
        int Kind = kUnknownKind;
        qint64 Size = 0;
        qint64 MtimeNs = 0;
    };
    // False when the device does not know the path or no file service is
    // open.
    bool GetFileInfo(const QByteArray &path, TFileInfo &info);
    bool AfcFileExists(const QByteArray &path);
    // The whole file. A read error midway is a failure and leaves the
    // stream empty.
    bool ReadAfcFile(const QByteArray &path, QByteArray &stream);
    // Copies the file into localFile, which must not exist: through a hidden
    // partial file that takes the name only when every byte arrived.
    bool CopyAfcFile(const QByteArray &path, const QString &localFile);
    // Opens a file read-only for block reads; it stays open across them.
    // size, when given, receives the size the device states (0 when
    // unknown).
    bool OpenAfcFile(const QByteArray &path, qint64 *size = nullptr);
    // count bytes at offset of the open file; false on a failed seek or
    // read and on a short read.
    bool ReadAfcBlock(qint64 count, char *buffer, qint64 offset);
    void CloseAfcFile();
    // A handle of its own for reading pieces of one regular file (the head
    // of a picture), independent of the block file above, and the file's
    // size (0 when unknown); 0 when it is no regular file or cannot be
    // opened.
    uint64_t OpenAfcPieces(const QByteArray &path, qint64 &size);
    // Up to count bytes at offset into buffer; got the bytes that came (0 at
    // the end of the file). False on a failed seek or read, and once the
    // device is gone.
    bool ReadAfcPiece(uint64_t handle, qint64 offset, qint64 count, char *buffer, qint64 &got);
    void CloseAfcPieces(uint64_t handle);
    int GetFileKind(const QByteArray &path);
    // 0 when unknown.
    qint64 GetFileSize(const QByteArray &path);
    bool IsDirectory(const QByteArray &path);
    // Appends bare names of entries of the given kind (0 files, 1 folders).
    int ListDirectory(const QByteArray &folder, int kind, QStringList &list);
    // Appends full device paths of every regular file below the folder.
    int ListTree(const QByteArray &folder, QStringList &list);
    QString PlistToXml(const QString &source, const QString &target);
    QString ReadDeviceName();
    QByteArray DeviceUdid() const { return FDevice.Udid; }
    bool ServiceOpen() const { return FAfc != nullptr; }

private:
    friend struct TNoticeRouter;
    void HandleNotice(const QByteArray &udid, bool attached);
    void RetryWaitingDevice();
    void SetTrustPending(bool waiting);
    void ReleaseDevice();
    int AfcStatus(int status);
    // GetFileInfo's one question; returns the status of the device's answer.
    int QueryFileInfo(const QByteArray &path, TFileInfo &info);
    using TSink = std::function<int(const char *data, qint64 size)>;
    // expected: the size the device stated for the file (0 when unknown); a
    // read that ends before it fails.
    bool ReadAfcInto(const QByteArray &path, qint64 expected, const TSink &sink, int &sinkError);
    int ListTreeLevel(const QByteArray &folder, QStringList &list, int depth);

    QObject *FOwner = nullptr;
    TIosDeviceHandle FDevice;
    afc_client_t FAfc = nullptr;
    uint64_t FFileRef = 0;
    QByteArray FServiceName;
    std::unique_ptr<char[]> FReadBuffer;
    qint64 FReadBufferSize = 0;
    bool FReported = false;
    // Set from the library's thread when the attached device is reported
    // gone, before the notice reaches this object's thread.
    std::atomic<bool> FDeviceLost{false};
    QRecursiveMutex FAfcLock;
    std::unique_ptr<QTimer> FTrustTimer;
};

// The client of the current device object, to which usbmuxd's notices are
// handed; null while no device object exists. Used on the UI thread only.
extern TIosHelper *CurrentIosHelper;

} // namespace velmora
