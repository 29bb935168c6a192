// The simulated iPhone driven by the real libimobiledevice: what a client
// of the device's lockdown and file services sees, what it may not do, and
// unplugging, plugging in and trusting.
#include "iphonesim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <cstdlib>
#include <memory>

using namespace velmora::test;

namespace {

// Shifting a qint64 keeps the arithmetic in 64 bits, so 5 * GiB + 4321 = 5368713441 does not
// overflow int and lies past 2^32 = 4294967296.
constexpr qint64 GiB = qint64(1) << 30;
// The sparse video: past 4 GiB, so its size and offsets need 64 bits.
constexpr qint64 VideoSize = 5 * GiB + 4321;

// One client of the device: lockdown with a session, and the file service.
struct TAfc {
    // Connects in three steps: device, lockdown with handshake, then the file service. Each
    // failure returns early and leaves the later members null. Tests therefore check Handshake or
    // Client rather than assuming a working client.
    explicit TAfc(const QString &udid)
    {
        if (idevice_new(&Device, udid.toUtf8().constData()) != IDEVICE_E_SUCCESS)
            return;
        // The handshake result is kept so that an untrusted device can be told apart from other
        // failures, such as LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING.
        Handshake = lockdownd_client_new_with_handshake(Device, &Lockdown, "tst_iphonesim");
        if (Handshake != LOCKDOWN_E_SUCCESS)
            return;
        lockdownd_service_descriptor_t service = nullptr;
        // The service descriptor is needed only to build the file client, so it is freed right
        // after afc_client_new.
        if (lockdownd_start_service(Lockdown, "com.apple.afc", &service) != LOCKDOWN_E_SUCCESS)
            return;
        afc_client_new(Device, service, &Client);
        lockdownd_service_descriptor_free(service);
    }
    // Releases in reverse order of creation, and each handle only if it was set, so a client whose
    // constructor stopped early is still released.
    ~TAfc()
    {
        if (Client)
            afc_client_free(Client);
        if (Lockdown)
            lockdownd_client_free(Lockdown);
        if (Device)
            idevice_free(Device);
    }
    // A copy would share the raw handles and free them twice in the destructor.
    TAfc(const TAfc &) = delete;
    TAfc &operator=(const TAfc &) = delete;

    // The file info as a map; empty when the call failed, with `error` set.
    QMap<QString, QString> Info(const QString &path, afc_error_t *error = nullptr) const
    {
        char **list = nullptr;
        // The error is reported through the optional out-parameter, while the returned map stays
        // empty on failure.
        const afc_error_t result = afc_get_file_info(Client, path.toUtf8().constData(), &list);
        if (error)
            *error = result;
        QMap<QString, QString> info;
        // The reply alternates key and value and ends with a null entry. For example,
        // {"st_size","5","st_ifmt","S_IFREG",NULL} gives two entries. The list && guard covers a
        // call that filled in nothing, and a trailing key without a value is dropped.
        for (int i = 0; list && list[i] && list[i + 1]; i += 2)
            info.insert(QString::fromUtf8(list[i]), QString::fromUtf8(list[i + 1]));
        afc_dictionary_free(list);
        return info;
    }

    // Names are returned in the order the device sends them, including "." and "..". The listing
    // test compares that exact order.
    QStringList List(const QString &path, afc_error_t *error = nullptr) const
    {
        char **list = nullptr;
        const afc_error_t result = afc_read_directory(Client, path.toUtf8().constData(), &list);
        if (error)
            *error = result;
        QStringList names;
        for (int i = 0; list && list[i]; ++i)
            names << QString::fromUtf8(list[i]);
        afc_dictionary_free(list);
        return names;
    }

    // Reads up to `length` bytes at the handle's position; null on an error.
    QByteArray Read(uint64_t handle, uint32_t length) const
    {
        // The buffer is sized for the full request and then shrunk to the count actually read.
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        uint32_t got = 0;
        if (afc_file_read(Client, handle, bytes.data(), length, &got) != AFC_E_SUCCESS)
            return {};
        bytes.resize(got);
        // Read returns null only on an error. An end-of-file read gives zero bytes, and this turns
        // it into a non-null empty array so callers can use isNull for errors and isEmpty for the
        // end.
        if (bytes.isNull())
            bytes = QByteArray("");
        return bytes;
    }

    idevice_t Device = nullptr;
    lockdownd_client_t Lockdown = nullptr;
    afc_client_t Client = nullptr;
    // The default is a failure code, so a client whose idevice_new failed never reads as
    // handshaken.
    lockdownd_error_t Handshake = LOCKDOWN_E_UNKNOWN_ERROR;
};

// Device notices from libimobiledevice's own thread.
QMutex EventLock;
// Filled by OnEvent on the library's thread and drained by the test thread, always under
// EventLock.
QList<int> Events;
// Registered through idevice_event_subscribe. It records only the kind of notice, such as add or
// remove.
void OnEvent(const idevice_event_t *event, void *)
{
    QMutexLocker lock(&EventLock);
    Events << int(event->event);
}
QList<int> TakeEvents()
{
    QMutexLocker lock(&EventLock);
    // Swapping the list out under the lock means a notice arriving between reading and clearing is
    // kept for the next call rather than lost.
    return std::exchange(Events, {});
}
// Waits for the next notice; true when it is `expected` and no other came.
bool NextEventIs(int expected)
{
    // Polls every 10 ms; qWait also runs the event loop. It stops at the first non-empty batch or
    // after 10 s. A batch of two notices, say {REMOVE, ADD} while ADD is awaited, counts as
    // failure.
    QList<int> seen;
    QDeadlineTimer deadline(10000);
    while (seen.isEmpty() && !deadline.hasExpired()) {
        QTest::qWait(10);
        seen = TakeEvents();
    }
    if (seen != QList<int>{expected})
        qWarning() << "device notices" << seen << "where" << expected << "was awaited";
    return seen == QList<int>{expected};
}

// The same seed always gives the same bytes, so the test data can be rebuilt and compared. Seeds 1
// and 2 give the picture and recording, and at % 1000 gives the video marks.
QByteArray Pattern(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Creates the parent folders first. Returns true only when the whole array was written.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the folder holds: every name with its size and modification time,
// to show that nothing changed.
QStringList Snapshot(const QString &root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // A link's size is written as -1 so its line depends on the link itself, not on the size
        // of what it points to.
        lines << info.filePath() + QLatin1Char(' ') + QString::number(info.isSymLink() ? -1 : info.size())
                     + QLatin1Char(' ') + QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    // Sorted because QDirIterator promises no order, and the lists are compared whole.
    lines.sort();
    return lines;
}

// Each value picks one branch of writesRefusedAndReported. It is stored as an int in the data
// rows.
enum TWrite {
    OpenWriteOnly,
    OpenReadWrite,
    OpenAppend,
    WriteReadOnlyHandle,
    TruncateOpenFile,
    RemoveFile,
    RemoveFolderWithContents,
    MakeFolder,
    Rename,
    TruncatePath,
    HardLink,
    SymbolicLink,
    SetTime,
};

} // namespace

// One simulator, FSim, is started in initTestCase and shared by every test except
// untrustedDeviceEndsPaired. cleanupTestCase then checks that the folder on disk is unchanged.
class TestIphoneSim : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FTemp.isValid());
        FRoot = FTemp.filePath(QStringLiteral("media"));
        const QString outside = FTemp.filePath(QStringLiteral("outside"));
        // Sizes are deliberately not multiples of a block: 200 * 1024 + 3 = 204803, so a read at
        // 204800 finds exactly 3 bytes left.
        FPicture = Pattern(200 * 1024 + 3, 1);
        FRecording = Pattern(3 * 1024 * 1024 + 17, 2);
        QVERIFY(WriteFile(FRoot + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), FPicture));
        QVERIFY(WriteFile(FRoot + QStringLiteral("/DCIM/100APPLE/IMG_0002.JPG"), "small"));
        QVERIFY(WriteFile(FRoot + QStringLiteral("/Recordings/voice.m4a"), FRecording));
        QVERIFY(QDir().mkpath(FRoot + QStringLiteral("/iTunes_Control/iTunes")));
        QVERIFY(WriteFile(outside + QStringLiteral("/secret.txt"), "not for the device"));
        // Links: one that stays inside, three that lead out.
        QVERIFY(QFile::link(QStringLiteral("100APPLE/IMG_0002.JPG"), FRoot + QStringLiteral("/DCIM/inside.JPG")));
        // Resolved from its own folder DCIM, "../../outside" climbs out of media into the sibling
        // outside folder.
        QVERIFY(QFile::link(QStringLiteral("../../outside/secret.txt"), FRoot + QStringLiteral("/DCIM/escape.txt")));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"), FRoot + QStringLiteral("/DCIM/absolute.txt")));
        QVERIFY(QFile::link(outside, FRoot + QStringLiteral("/DCIM/elsewhere")));

        // A sparse video past 4 GiB with marked bytes on both sides of the
        // 32-bit boundary and at its end.
        QFile video(FRoot + QStringLiteral("/Videos/long.mov"));
        QDir().mkpath(FRoot + QStringLiteral("/Videos"));
        QVERIFY(video.open(QIODevice::WriteOnly));
        // Resizing without writing leaves holes, so a 5 GiB file costs little disk. Reads of the
        // holes give zeros.
        QVERIFY(video.resize(VideoSize));
        // Marks are placed at 0, at 4 GiB - 3000 (running to 4 GiB + 2000, across 2^32), and at
        // VideoSize - 5000 (ending exactly at the last byte).
        for (qint64 at : {qint64(0), 4 * GiB - 3000, VideoSize - 5000}) {
            QVERIFY(video.seek(at));
            QCOMPARE(video.write(Pattern(5000, quint32(at % 1000))), qint64(5000));
        }
        video.close();

        // The files exist before Start. The snapshot is taken after Start, so anything Start
        // itself leaves in the folder is part of the baseline.
        FSim = std::make_unique<TIphoneSim>(FRoot);
        const QString failure = FSim->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        FBefore = Snapshot(FRoot);
    }

    void cleanupTestCase()
    {
        if (FSim)
            FSim->Stop();
        // The device is never written, whatever was asked of it.
        QCOMPARE(Snapshot(FRoot), FBefore);
    }

    // Exactly one device must be listed, and it must be the simulator's.
    void deviceListAndValues()
    {
        char **udids = nullptr;
        int count = 0;
        QCOMPARE(idevice_get_device_list(&udids, &count), IDEVICE_E_SUCCESS);
        QCOMPARE(count, 1);
        QCOMPARE(QString::fromUtf8(udids[0]), FSim->Udid());
        idevice_device_list_free(udids);

        TAfc afc(FSim->Udid());
        QCOMPARE(afc.Handshake, LOCKDOWN_E_SUCCESS);
        char *type = nullptr;
        QCOMPARE(lockdownd_query_type(afc.Lockdown, &type), LOCKDOWN_E_SUCCESS);
        QCOMPARE(QByteArray(type), QByteArray("com.apple.mobile.lockdown"));
        // Strings handed out by libimobiledevice are released with std::free.
        std::free(type);
        char *name = nullptr;
        QCOMPARE(lockdownd_get_device_name(afc.Lockdown, &name), LOCKDOWN_E_SUCCESS);
        QCOMPARE(QString::fromUtf8(name), FSim->Name());
        std::free(name);
        // The same query and comparison run for each key and the value the simulator was
        // configured with.
        for (const auto &[key, expected] : {std::pair{"ProductVersion", FSim->Options().ProductVersion},
                                            std::pair{"UniqueDeviceID", FSim->Udid()}}) {
            plist_t value = nullptr;
            QCOMPARE(lockdownd_get_value(afc.Lockdown, nullptr, key, &value), LOCKDOWN_E_SUCCESS);
            char *text = nullptr;
            plist_get_string_val(value, &text);
            QCOMPARE(QString::fromUtf8(text), expected);
            std::free(text);
            plist_free(value);
        }
        plist_t missing = nullptr;
        // An unknown key must be an error, not an empty value.
        QVERIFY(lockdownd_get_value(afc.Lockdown, nullptr, "NoSuchKey", &missing) != LOCKDOWN_E_SUCCESS);
        QVERIFY(afc.Client);
    }

    // A size of -1 means the size is not compared, which is used for folders.
    void fileInfo_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("size");
        QTest::addRow("the media folder itself") << "/" << "S_IFDIR" << qint64(-1);
        QTest::addRow("a camera folder") << "/DCIM/100APPLE" << "S_IFDIR" << qint64(-1);
        QTest::addRow("a picture") << "/DCIM/100APPLE/IMG_0001.JPG" << "S_IFREG" << qint64(200 * 1024 + 3);
        QTest::addRow("a path without a leading slash") << "Recordings/voice.m4a" << "S_IFREG"
                                                         << qint64(3 * 1024 * 1024 + 17);
        QTest::addRow("a sparse video over 4 GiB") << "/Videos/long.mov" << "S_IFREG" << VideoSize;
        // Size 5 is the length of "small", the target of inside.JPG, so the info shown is the
        // followed target's.
        QTest::addRow("a link that stays inside") << "/DCIM/inside.JPG" << "S_IFREG" << qint64(5);
    }

    void fileInfo()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(qint64, size);
        TAfc afc(FSim->Udid());
        QVERIFY(afc.Client);
        afc_error_t error;
        const auto info = afc.Info(path, &error);
        QCOMPARE(error, AFC_E_SUCCESS);
        QCOMPARE(info.value(QStringLiteral("st_ifmt")), kind);
        // The size check runs only when the data row gave one.
        if (size >= 0)
            QCOMPARE(info.value(QStringLiteral("st_size")).toLongLong(), size);
        for (const char *key : {"st_size", "st_blocks", "st_nlink", "st_mtime", "st_birthtime"})
            QVERIFY2(info.contains(QLatin1String(key)), key);
        // Times are nanoseconds since 1970, as the device gives them.
        const QFileInfo local(FRoot + QLatin1Char('/') + path);
        // Device times are nanoseconds, and dividing by 1000000 gives milliseconds. For example,
        // 1700000000123000000 becomes 1700000000123, which must match the local file's time
        // exactly.
        QCOMPARE(info.value(QStringLiteral("st_mtime")).toLongLong() / 1000000,
                 local.lastModified().toMSecsSinceEpoch());
    }

    void missingFile()
    {
        TAfc afc(FSim->Udid());
        afc_error_t error;
        // A missing path gives an empty map and AFC_E_OBJECT_NOT_FOUND, not a permission error.
        QVERIFY(afc.Info(QStringLiteral("/DCIM/100APPLE/IMG_9999.JPG"), &error).isEmpty());
        QCOMPARE(error, AFC_E_OBJECT_NOT_FOUND);
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, "/nothing/here", AFC_FOPEN_RDONLY, &handle), AFC_E_OBJECT_NOT_FOUND);
    }

    void listing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        // The links in DCIM are not at the top level, so only real folders appear here.
        QTest::addRow("the media folder") << "/"
                                          << QStringList{".", "..", "DCIM", "Recordings", "Videos", "iTunes_Control"};
        QTest::addRow("a camera roll") << "/DCIM/100APPLE" << QStringList{".", "..", "IMG_0001.JPG", "IMG_0002.JPG"};
        // Without a leading slash the path still resolves under the media folder. An empty folder
        // lists only its dot entries.
        QTest::addRow("an empty folder") << "iTunes_Control/iTunes" << QStringList{".", ".."};
    }

    void listing()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        TAfc afc(FSim->Udid());
        afc_error_t error;
        QCOMPARE(afc.List(path, &error), names);
        QCOMPARE(error, AFC_E_SUCCESS);
    }

    void readAt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("length");
        // Worked ends: 204800 + 100 against 204803 bytes gives 3. An offset of 300000 is past the
        // end and gives 0. VideoSize - 4000 with 8192 requested gives 4000.
        QTest::addColumn<int>("expected"); // bytes the read gives
        QTest::addRow("the start of a picture") << "/DCIM/100APPLE/IMG_0001.JPG" << qint64(0) << 4096 << 4096;
        QTest::addRow("inside a picture") << "/DCIM/100APPLE/IMG_0001.JPG" << qint64(123457) << 1000 << 1000;
        QTest::addRow("across the end of a picture") << "/DCIM/100APPLE/IMG_0001.JPG" << qint64(204800) << 100 << 3;
        QTest::addRow("past the end of a picture") << "/DCIM/100APPLE/IMG_0001.JPG" << qint64(300000) << 100 << 0;
        QTest::addRow("across 4 GiB in a video") << "/Videos/long.mov" << 4 * GiB - 2000 << 3000 << 3000;
        QTest::addRow("the last bytes of a video over 4 GiB") << "/Videos/long.mov" << VideoSize - 4000 << 8192 << 4000;
        QTest::addRow("a hole of a sparse video") << "/Videos/long.mov" << 2 * GiB << 65536 << 65536;
    }

    void readAt()
    {
        QFETCH(QString, path);
        QFETCH(qint64, offset);
        QFETCH(int, length);
        QFETCH(int, expected);
        // Every data row starts with '/', so appending it to FRoot gives the local path.
        QFile local(FRoot + path);
        QVERIFY(local.open(QIODevice::ReadOnly));
        // Seeking past the end may fail locally. The expected bytes are then empty, as the device
        // should give.
        QVERIFY(local.seek(offset) || offset > local.size());
        const QByteArray truth = offset > local.size() ? QByteArray() : local.read(length);
        QCOMPARE(truth.size(), expected);

        TAfc afc(FSim->Udid());
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, path.toUtf8().constData(), AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
        // The 64-bit offset must survive the round trip. tell confirms, for example, 4 GiB - 2000
        // rather than a value cut to 32 bits.
        QCOMPARE(afc_file_seek(afc.Client, handle, offset, SEEK_SET), AFC_E_SUCCESS);
        uint64_t position = 0;
        QCOMPARE(afc_file_tell(afc.Client, handle, &position), AFC_E_SUCCESS);
        QCOMPARE(qint64(position), offset);
        const QByteArray bytes = afc.Read(handle, uint32_t(length));
        QVERIFY(!bytes.isNull());
        QCOMPARE(bytes, truth);
        QCOMPARE(afc_file_tell(afc.Client, handle, &position), AFC_E_SUCCESS);
        // The position advances by the bytes actually returned, so 3 for the read across the
        // picture's end, not 100.
        QCOMPARE(qint64(position), offset + expected);
        QCOMPARE(afc_file_close(afc.Client, handle), AFC_E_SUCCESS);
    }

    void seekRelative()
    {
        TAfc afc(FSim->Udid());
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, "/Videos/long.mov", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
        uint64_t position = 0;
        // VideoSize - 4096 = 5 GiB + 225. Moving back a further GiB gives 4 GiB + 225, which is
        // still above 32 bits.
        QCOMPARE(afc_file_seek(afc.Client, handle, -4096, SEEK_END), AFC_E_SUCCESS);
        QCOMPARE(afc_file_tell(afc.Client, handle, &position), AFC_E_SUCCESS);
        QCOMPARE(qint64(position), VideoSize - 4096);
        QCOMPARE(afc_file_seek(afc.Client, handle, -GiB, SEEK_CUR), AFC_E_SUCCESS);
        QCOMPARE(afc_file_tell(afc.Client, handle, &position), AFC_E_SUCCESS);
        QCOMPARE(qint64(position), VideoSize - 4096 - GiB);
        // Before the start is no position.
        QVERIFY(afc_file_seek(afc.Client, handle, -1, SEEK_SET) != AFC_E_SUCCESS);
        QCOMPARE(afc_file_close(afc.Client, handle), AFC_E_SUCCESS);
    }

    void wholeFile_data()
    {
        // The recording is 3145745 bytes. In 64 KiB reads that is 48 full reads, then 17 bytes,
        // then an empty read. One 8 MiB read returns it all, and the next read is empty.
        QTest::addColumn<int>("chunk");
        QTest::addRow("in 64 KiB reads") << 65536;
        QTest::addRow("in 1 MiB reads") << 1024 * 1024;
        QTest::addRow("in one 8 MiB read") << 8 * 1024 * 1024;
    }

    void wholeFile()
    {
        QFETCH(int, chunk);
        TAfc afc(FSim->Udid());
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, "/Recordings/voice.m4a", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
        QByteArray copy;
        for (;;) {
            const QByteArray bytes = afc.Read(handle, uint32_t(chunk));
            QVERIFY(!bytes.isNull());
            // A null array has already failed the check above, so an empty one here means end of
            // file.
            if (bytes.isEmpty())
                break;
            copy += bytes;
        }
        QCOMPARE(afc_file_close(afc.Client, handle), AFC_E_SUCCESS);
        QCOMPARE(copy.size(), FRecording.size());
        QVERIFY(copy == FRecording);
    }

    void clientsAtOnce()
    {
        // Two file-service clients and a device listing, interleaved.
        TAfc first(FSim->Udid());
        TAfc second(FSim->Udid());
        QVERIFY(first.Client && second.Client);
        uint64_t a = 0, b = 0;
        QCOMPARE(afc_file_open(first.Client, "/Recordings/voice.m4a", AFC_FOPEN_RDONLY, &a), AFC_E_SUCCESS);
        QCOMPARE(afc_file_open(second.Client, "/DCIM/100APPLE/IMG_0001.JPG", AFC_FOPEN_RDONLY, &b), AFC_E_SUCCESS);
        QByteArray recording, picture;
        // Four rounds of 65536 bytes give the recording's first 262144 bytes. The picture of
        // 204803 bytes comes out in 3 full reads plus 8195 bytes, so it ends up whole.
        for (int round = 0; round < 4; ++round) {
            recording += first.Read(a, 65536);
            picture += second.Read(b, 65536);
            char **udids = nullptr;
            int count = 0;
            QCOMPARE(idevice_get_device_list(&udids, &count), IDEVICE_E_SUCCESS);
            QCOMPARE(count, 1);
            idevice_device_list_free(udids);
        }
        QVERIFY(recording == FRecording.left(4 * 65536));
        QVERIFY(picture == FPicture);
        afc_file_close(first.Client, a);
        afc_file_close(second.Client, b);
    }

    void openFilesAreBounded()
    {
        TAfc afc(FSim->Udid());
        QList<uint64_t> handles;
        afc_error_t result = AFC_E_SUCCESS;
        // The 2000 cap keeps the loop finite if the simulator never runs out. The expected stop is
        // the 513th open, with AFC_E_NO_RESOURCES.
        while (result == AFC_E_SUCCESS && handles.size() < 2000) {
            uint64_t handle = 0;
            result = afc_file_open(afc.Client, "/DCIM/100APPLE/IMG_0002.JPG", AFC_FOPEN_RDONLY, &handle);
            if (result == AFC_E_SUCCESS)
                handles << handle;
        }
        QCOMPARE(result, AFC_E_NO_RESOURCES);
        QCOMPARE(handles.size(), 512);
        // Closing one handle must free a slot for a new open that reads correctly.
        QCOMPARE(afc_file_close(afc.Client, handles.takeLast()), AFC_E_SUCCESS);
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, "/DCIM/100APPLE/IMG_0002.JPG", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
        QCOMPARE(afc.Read(handle, 100), QByteArray("small"));
    }

    void garbageIsDroppedOthersServed_data()
    {
        // Raw frames are written straight to the simulator's socket, past libimobiledevice.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("a length below the header") << QByteArray("\x04\0\0\0\x01\0\0\0\x08\0\0\0\0\0\0\0", 16);
        QTest::addRow("a length of 4 GiB") << QByteArray("\xff\xff\xff\xff\x01\0\0\0\x08\0\0\0\0\0\0\0", 16);
        QTest::addRow("a property list that does not parse")
            << QByteArray("\x1a\0\0\0\x01\0\0\0\x08\0\0\0\x01\0\0\0<plist><dict>", 26);
        QTest::addRow("the old binary protocol") << QByteArray("\x10\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0", 16);
    }

    void garbageIsDroppedOthersServed()
    {
        QFETCH(QByteArray, bytes);
        QLocalSocket socket;
        socket.connectToServer(FSim->Socket());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(5000));
        // The simulator hangs up on such a client ...
        QVERIFY(socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(5000));
        // ... and serves the others on.
        char **udids = nullptr;
        int count = 0;
        QCOMPARE(idevice_get_device_list(&udids, &count), IDEVICE_E_SUCCESS);
        QCOMPARE(count, 1);
        idevice_device_list_free(udids);
    }

    void writesRefusedAndReported_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addRow("open for writing") << int(OpenWriteOnly);
        QTest::addRow("open for reading and writing") << int(OpenReadWrite);
        QTest::addRow("open for appending") << int(OpenAppend);
        QTest::addRow("write through a read-only handle") << int(WriteReadOnlyHandle);
        QTest::addRow("truncate an open file") << int(TruncateOpenFile);
        QTest::addRow("remove a file") << int(RemoveFile);
        QTest::addRow("remove a folder with its contents") << int(RemoveFolderWithContents);
        QTest::addRow("make a folder") << int(MakeFolder);
        QTest::addRow("rename") << int(Rename);
        QTest::addRow("truncate by name") << int(TruncatePath);
        QTest::addRow("make a hard link") << int(HardLink);
        QTest::addRow("make a symbolic link") << int(SymbolicLink);
        QTest::addRow("set a modification time") << int(SetTime);
    }

    void writesRefusedAndReported()
    {
        QFETCH(int, operation);
        TAfc afc(FSim->Udid());
        QVERIFY(afc.Client);
        // Taken first so that exactly one new refusal line can be required from this operation.
        const qsizetype refusals = FSim->Refusals().size();
        const char *picture = "/DCIM/100APPLE/IMG_0001.JPG";
        uint64_t handle = 0;
        afc_error_t result = AFC_E_SUCCESS;
        switch (TWrite(operation)) {
        case OpenWriteOnly:
            // Opening for writing is refused even for a path that does not exist yet.
            result = afc_file_open(afc.Client, "/DCIM/new.JPG", AFC_FOPEN_WRONLY, &handle);
            break;
        case OpenReadWrite:
            result = afc_file_open(afc.Client, picture, AFC_FOPEN_RW, &handle);
            break;
        case OpenAppend:
            result = afc_file_open(afc.Client, picture, AFC_FOPEN_APPEND, &handle);
            break;
        case WriteReadOnlyHandle:
        case TruncateOpenFile: {
            // The read-only open succeeds and adds no refusal line. Only the following write or
            // truncate must be refused.
            QCOMPARE(afc_file_open(afc.Client, picture, AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
            uint32_t written = 0;
            result = operation == WriteReadOnlyHandle ? afc_file_write(afc.Client, handle, "xyz", 3, &written)
                                                      : afc_file_truncate(afc.Client, handle, 10);
            QCOMPARE(afc_file_close(afc.Client, handle), AFC_E_SUCCESS);
            // Resetting the handle makes the check below about refused opens only, since this one
            // was opened legitimately.
            handle = 0;
            break;
        }
        case RemoveFile:
            result = afc_remove_path(afc.Client, picture);
            break;
        case RemoveFolderWithContents:
            result = afc_remove_path_and_contents(afc.Client, "/DCIM");
            break;
        case MakeFolder:
            result = afc_make_directory(afc.Client, "/DCIM/101APPLE");
            break;
        case Rename:
            result = afc_rename_path(afc.Client, picture, "/DCIM/renamed.JPG");
            break;
        case TruncatePath:
            result = afc_truncate(afc.Client, picture, 0);
            break;
        case HardLink:
            result = afc_make_link(afc.Client, AFC_HARDLINK, picture, "/DCIM/hard.JPG");
            break;
        case SymbolicLink:
            result = afc_make_link(afc.Client, AFC_SYMLINK, picture, "/DCIM/soft.JPG");
            break;
        case SetTime:
            result = afc_set_file_time(afc.Client, picture, 0);
            break;
        }
        QCOMPARE(result, AFC_E_PERM_DENIED);
        QCOMPARE(handle, uint64_t(0));
        const QStringList lines = FSim->Refusals();
        QCOMPARE(lines.size(), refusals + 1);
        QVERIFY2(lines.last().startsWith(QLatin1String("refused write: ")), qPrintable(lines.last()));
        // Nothing on disk may differ from the baseline after any refused operation.
        QCOMPARE(Snapshot(FRoot), FBefore);
        // The connection serves on after a refusal.
        QCOMPARE(afc.Info(QString::fromLatin1(picture)).value(QStringLiteral("st_size")).toLongLong(),
                 qint64(FPicture.size()));
    }

    void escapesRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addRow("the parent of the media folder") << "/..";
        QTest::addRow("a file beside the media folder") << "../outside/secret.txt";
        QTest::addRow("a climb in the middle of a path") << "/DCIM/../../outside/secret.txt";
        // This climb is refused even though it would end inside the media folder.
        QTest::addRow("a climb that would come back inside") << "/DCIM/../Recordings/voice.m4a";
        QTest::addRow("a relative link leading out") << "/DCIM/escape.txt";
        QTest::addRow("an absolute link") << "/DCIM/absolute.txt";
        QTest::addRow("a file under a link to a folder outside") << "/DCIM/elsewhere/secret.txt";
    }

    void escapesRefused()
    {
        QFETCH(QString, path);
        TAfc afc(FSim->Udid());
        const qsizetype refusals = FSim->Refusals().size();
        afc_error_t error;
        // Info, open and List are each refused, and each adds one line, which gives refusals + 3
        // below.
        QVERIFY(afc.Info(path, &error).isEmpty());
        QCOMPARE(error, AFC_E_PERM_DENIED);
        uint64_t handle = 0;
        QCOMPARE(afc_file_open(afc.Client, path.toUtf8().constData(), AFC_FOPEN_RDONLY, &handle), AFC_E_PERM_DENIED);
        QCOMPARE(handle, uint64_t(0));
        QVERIFY(afc.List(path, &error).isEmpty());
        QCOMPARE(error, AFC_E_PERM_DENIED);
        const QStringList lines = FSim->Refusals();
        QCOMPARE(lines.size(), refusals + 3);
        for (qsizetype i = refusals; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QLatin1String("refused path outside the media folder: ")), qPrintable(lines[i]));
    }

    void detachMidReadAndAttachAgain()
    {
        // Stale notices are cleared first. Subscribing then reports the already attached device as
        // an add.
        TakeEvents();
        QCOMPARE(idevice_event_subscribe(OnEvent, nullptr), IDEVICE_E_SUCCESS);
        QVERIFY(NextEventIs(IDEVICE_DEVICE_ADD));
        {
            TAfc afc(FSim->Udid());
            uint64_t handle = 0;
            QCOMPARE(afc_file_open(afc.Client, "/Videos/long.mov", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
            QCOMPARE(afc.Read(handle, 1024 * 1024).size(), 1024 * 1024);
            QVERIFY(FSim->Detach());
            // After Detach a read on the open handle must fail (null), not look like an end of
            // file.
            QVERIFY(afc.Read(handle, 1024 * 1024).isNull());
            QVERIFY(NextEventIs(IDEVICE_DEVICE_REMOVE));
            char **udids = nullptr;
            // Starting at -1 means a call that leaves count untouched fails the comparison.
            int count = -1;
            idevice_get_device_list(&udids, &count);
            QCOMPARE(count, 0);
            idevice_device_list_free(udids);
            TAfc unplugged(FSim->Udid());
            QVERIFY(!unplugged.Client);
        }
        QVERIFY(FSim->Attach());
        QVERIFY(NextEventIs(IDEVICE_DEVICE_ADD));
        // Unsubscribing comes only after the add is seen, so that notice is not missed.
        idevice_event_unsubscribe();
        TAfc again(FSim->Udid());
        QCOMPARE(again.Handshake, LOCKDOWN_E_SUCCESS);
        QCOMPARE(again.Info(QStringLiteral("/Videos/long.mov")).value(QStringLiteral("st_size")).toLongLong(),
                 VideoSize);
    }

    void untrustedDeviceEndsPaired_data()
    {
        QTest::addColumn<int>("trustAfterMs");
        // -1 means the simulator never trusts on its own, and the test calls Trust. 0 means it
        // trusts right after the question.
        QTest::addRow("the user taps Trust") << -1;
        QTest::addRow("the device trusts on its own after the question") << 0;
    }

    void untrustedDeviceEndsPaired()
    {
        QFETCH(int, trustAfterMs);
        TIphoneSim::TOptions options;
        options.Untrusted = true;
        options.TrustAfterMs = trustAfterMs;
        // TAfc reaches a device by udid, so this explicit value addresses this simulator while
        // FSim keeps running.
        options.Udid = QStringLiteral("00008110-001C25E83A91801E");
        TIphoneSim untrusted(FRoot, options);
        const QString failure = untrusted.Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        {
            TAfc afc(untrusted.Udid());
            // The first handshake leaves the question pending, so no file service is started.
            QCOMPARE(afc.Handshake, LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING);
            QVERIFY(!afc.Client);
        }
        if (trustAfterMs < 0) {
            TAfc stillAsking(untrusted.Udid());
            QCOMPARE(stillAsking.Handshake, LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING);
            QVERIFY(untrusted.Trust());
        }
        // Fresh clients are retried until the handshake succeeds, which covers trust arriving
        // slightly after the question.
        QTRY_VERIFY(TAfc(untrusted.Udid()).Handshake == LOCKDOWN_E_SUCCESS);
        TAfc paired(untrusted.Udid());
        QVERIFY(paired.Client);
        // 4 entries: ".", ".." and the two pictures.
        QCOMPARE(paired.List(QStringLiteral("/DCIM/100APPLE")).size(), 4);
        // Paired once, connected without asking again.
        TAfc later(untrusted.Udid());
        QCOMPARE(later.Handshake, LOCKDOWN_E_SUCCESS);
        // Pairing, asking and serving must log no refusals.
        QVERIFY(untrusted.Refusals().isEmpty());
    }

private:
    // Members are destroyed in reverse order, so FSim (declared last) is stopped and destroyed
    // before FTemp removes the folder it serves.
    QTemporaryDir FTemp;
    QString FRoot;
    QByteArray FPicture;
    QByteArray FRecording;
    QStringList FBefore;
    std::unique_ptr<TIphoneSim> FSim;
};

// The tests need an event loop for qWait and the socket waits, but no GUI.
QTEST_GUILESS_MAIN(TestIphoneSim)
#include "tst_iphonesim.moc"
