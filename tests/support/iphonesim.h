#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace velmora::test {

// A simulated iPhone of the test's own: velmora-iphone-sim serving a folder
// on a usbmuxd socket in a temporary folder. While it runs,
// USBMUXD_SOCKET_ADDRESS points this process (and the programs it starts)
// at it, so the real libimobiledevice finds it as the one connected iOS
// device. The destructor stops it.
class TIphoneSim {
public:
    struct TOptions {
        QString Name = QStringLiteral("Velmora Test iPhone");
        QString Udid = QStringLiteral("00008101-000A4D2E3C5B001E");
        QString ProductVersion = QStringLiteral("16.4");
        // The device has not trusted any computer yet: pairing requests are
        // answered "PairingDialogResponsePending" until Trust(), or until
        // TrustAfterMs after the first pairing request when that is not
        // negative.
        bool Untrusted = false;
        int TrustAfterMs = -1;
        // Every request and answer traced into Log().
        bool Verbose = false;
    };

    explicit TIphoneSim(const QString &root);
    TIphoneSim(const QString &root, const TOptions &options);
    ~TIphoneSim();
    TIphoneSim(const TIphoneSim &) = delete;
    TIphoneSim &operator=(const TIphoneSim &) = delete;

    // Starts the simulator and waits until it serves; empty on success,
    // else why it failed. It sets an environment variable: start it before
    // any thread of libimobiledevice (an event subscription) runs, since
    // setenv and a concurrent getenv race.
    QString Start();
    void Stop();
    bool Running() const { return FProcess.state() == QProcess::Running; }

    // Unplugs the device (listeners get a removal notice, open connections
    // to it are closed) and plugs it in again; each returns once the
    // simulator has done it.
    bool Detach();
    bool Attach();
    // The user taps Trust on an untrusted device.
    bool Trust();

    QString Socket() const { return FDir.filePath(QStringLiteral("usbmuxd")); }
    QString ReportFile() const { return FDir.filePath(QStringLiteral("report")); }
    const TOptions &Options() const { return FOptions; }
    QString Udid() const { return FOptions.Udid; }
    QString Name() const { return FOptions.Name; }
    // Every request the simulator refused, one line each ("refused write:
    // ...", "refused path outside the media folder: ...").
    QStringList Refusals() const;
    // What the simulator wrote to standard error, for failure messages.
    QString Log() const;

    // The simulator program: $VELMORA_IPHONE_SIM, else the one built with
    // the tests.
    static QString Program();

private:
    bool Signal(int signal, const QByteArray &state);
    bool WaitFor(const QByteArray &state, int milliseconds);

    QString FRoot;
    TOptions FOptions;
    QTemporaryDir FDir;
    QProcess FProcess;
    QByteArray FOutput;
    QByteArray FPreviousAddress;
    bool FHadAddress = false;
    bool FAddressSet = false;
};

} // namespace velmora::test
