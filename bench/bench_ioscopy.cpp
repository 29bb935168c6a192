// Copies off an iPhone: CopyDeviceFile of the device object against a bare
// afc_file_read loop of the same libimobiledevice, both reading files of a
// simulated iPhone (velmora-iphone-sim over a folder) and writing them to a
// local folder, in the same run. First a sweep of read sizes for both, then
// the comparison at the size the device layer uses; prints the ratio
// (ours / bare) last. Goal: at most 1.10. The two take turns file by file
// and each file counts with its best of the rounds, so the load of a busy
// machine falls on both alike.
//
//   bench_ioscopy [--files N] [--mib M] [--rounds R] [--sweep-files S]
//   (default 200 files of 8 MiB, best of 3 rounds; the sweep reads 40 files
//   per size)
#include "benchargs.h"
#include "iphonesim.h"
#include "ioshelper.h"
#include "ipoddevice.h"
#include "mobiledevice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <utility>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace velmora;
using velmora::bench::Arg;

namespace {

// The bare peer: its own lockdownd session and file-service connection, a
// plain loop of afc_file_read into a buffer and write into a new file.
class TBareAfc {
public:
    bool Open(const QByteArray &udid)
    {
        const TMobileDeviceApi &api = MobileDevice();
        if (api.idevice_new_with_options(&FDevice, udid.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
            return false;
        if (api.lockdownd_client_new_with_handshake(FDevice, &FLockdown, "bench") != LOCKDOWN_E_SUCCESS)
            return false;
        lockdownd_service_descriptor_t service = nullptr;
        if (api.lockdownd_start_service(FLockdown, "com.apple.afc", &service) != LOCKDOWN_E_SUCCESS)
            return false;
        const bool ok = api.afc_client_new(FDevice, service, &FAfc) == AFC_E_SUCCESS;
        api.lockdownd_service_descriptor_free(service);
        return ok;
    }
    ~TBareAfc()
    {
        const TMobileDeviceApi &api = MobileDevice();
        if (FAfc)
            api.afc_client_free(FAfc);
        if (FLockdown)
            api.lockdownd_client_free(FLockdown);
        if (FDevice)
            api.idevice_free(FDevice);
    }

    bool Copy(const QByteArray &path, const QString &local, char *buffer, uint32_t size)
    {
        const TMobileDeviceApi &api = MobileDevice();
        uint64_t file = 0;
        if (api.afc_file_open(FAfc, path.constData(), AFC_FOPEN_RDONLY, &file) != AFC_E_SUCCESS)
            return false;
        const int fd = ::open(QFile::encodeName(local).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = fd >= 0;
        while (ok) {
            uint32_t got = 0;
            if (api.afc_file_read(FAfc, file, buffer, size, &got) != AFC_E_SUCCESS) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            ok = ::write(fd, buffer, got) == ssize_t(got);
        }
        if (fd >= 0)
            ::close(fd);
        api.afc_file_close(FAfc, file);
        return ok;
    }

private:
    idevice_t FDevice = nullptr;
    lockdownd_client_t FLockdown = nullptr;
    afc_client_t FAfc = nullptr;
};

QByteArray DevicePath(int i)
{
    return QStringLiteral("/DCIM/100APPLE/IMG_%1.MOV").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
}

// Seconds to copy one file with one of the two; the copy is removed at once
// so both write into the same empty folder.
template <typename Copy>
double TimeOne(int i, const QString &target, Copy copy)
{
    const QString local = target + QStringLiteral("/copy.mov");
    QElapsedTimer timer;
    timer.start();
    if (!copy(DevicePath(i), local)) {
        std::fprintf(stderr, "copy of %s failed\n", DevicePath(i).constData());
        std::exit(1);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(local);
    return seconds;
}

// Total seconds of ours and of bare over files [0, count). The two take
// turns file by file, so a busy spell of the machine falls on both; each
// file counts with its best of the rounds.
template <typename Ours, typename Bare>
std::pair<double, double> Compare(int count, int rounds, const QString &target, Ours ours, Bare bare)
{
    std::vector<double> ourBest(size_t(count), 1e30), bareBest(size_t(count), 1e30);
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            const size_t at = size_t(i);
            if ((i + round) % 2 == 0) {
                bareBest[at] = std::min(bareBest[at], TimeOne(i, target, bare));
                ourBest[at] = std::min(ourBest[at], TimeOne(i, target, ours));
            } else {
                ourBest[at] = std::min(ourBest[at], TimeOne(i, target, ours));
                bareBest[at] = std::min(bareBest[at], TimeOne(i, target, bare));
            }
        }
    }
    double ourTotal = 0, bareTotal = 0;
    for (size_t i = 0; i < size_t(count); ++i) {
        ourTotal += ourBest[i];
        bareTotal += bareBest[i];
    }
    return {ourTotal, bareTotal};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int files = Arg(args, QStringLiteral("--files"), 200);
    const int mib = Arg(args, QStringLiteral("--mib"), 8);
    const int rounds = Arg(args, QStringLiteral("--rounds"), 3);
    const int sweepFiles = std::min(files, Arg(args, QStringLiteral("--sweep-files"), 40));

    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-ioscopy-XXXXXX"));
    const QString media = work.filePath(QStringLiteral("iphone"));
    const QString target = work.filePath(QStringLiteral("target"));
    QDir().mkpath(media + QStringLiteral("/DCIM/100APPLE"));
    QDir().mkpath(target);
    std::printf("writing %d files of %d MiB...\n", files, mib);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        QFile file(media + QString::fromUtf8(DevicePath(i)));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int m = 0; m < mib; ++m) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    test::TIphoneSim sim(media);
    if (const QString failure = sim.Start(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    TIpodDevice device(nullptr, nullptr, nullptr);
    const QDeadlineTimer deadline(30000);
    while (!device.IsConnected && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    TBareAfc bare;
    if (!device.IsConnected || !bare.Open(sim.Udid().toUtf8())) {
        std::fprintf(stderr, "the simulated iPhone did not connect\n");
        return 1;
    }
    TIosHelper &helper = *CurrentIosHelper;
    const qint64 deviceSize = helper.BufferSize();

    auto ours = [&](const QByteArray &path, const QString &local) {
        return device.CopyDeviceFile(QString::fromUtf8(path), local) == 0;
    };
    std::printf("read size     ours MB/s   bare MB/s   ours/bare   (%d files, best of %d)\n", sweepFiles, rounds);
    const double megabytes = double(sweepFiles) * mib * 1.048576;
    for (qint64 size : {qint64(64) << 10, qint64(256) << 10, qint64(1) << 20, qint64(4) << 20}) {
        helper.SetBufferSize(size);
        QByteArray buffer(size, Qt::Uninitialized);
        const auto [ourTime, bareTime] = Compare(sweepFiles, rounds, target, ours, [&](const QByteArray &path, const QString &local) {
            return bare.Copy(path, local, buffer.data(), uint32_t(size));
        });
        std::printf("%7lld KiB %11.0f %11.0f %11.3f\n", static_cast<long long>(size >> 10), megabytes / ourTime,
                    megabytes / bareTime, ourTime / bareTime);
    }

    // The comparison at the device layer's own read size.
    helper.SetBufferSize(deviceSize);
    QByteArray buffer(deviceSize, Qt::Uninitialized);
    const auto [ourTotal, bareTotal] = Compare(files, rounds, target, ours, [&](const QByteArray &path, const QString &local) {
        return bare.Copy(path, local, buffer.data(), uint32_t(deviceSize));
    });
    const double total = double(files) * mib * 1.048576;
    std::printf("CopyDeviceFile, %d files of %d MiB, read size %lld KiB: %.0f MB/s; bare afc_file_read loop: %.0f MB/s\n",
                files, mib, static_cast<long long>(deviceSize >> 10), total / ourTotal, total / bareTotal);
    std::printf("ratio ours/bare: %.3f (goal <= 1.10)\n", ourTotal / bareTotal);
    return 0;
}
