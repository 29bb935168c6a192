/*
 * Runs the velmora-iphone-sim program as a child process for a test and drives it through signals
 * and its standard output. Start builds the command line from the root folder and TOptions, waits
 * for the program to print "ready", then points USBMUXD_SOCKET_ADDRESS at the socket in the
 * temporary folder. Stop ends the process and puts the variable back as it was. Detach, Attach and
 * Trust each send one signal and then wait for the matching state line, all through the FOutput
 * buffer that WaitFor consumes line by line. The refusal report and the standard-error log are
 * plain files in the same temporary folder, read back on demand.
 */
#include "iphonesim.h"

#include <QDeadlineTimer>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

namespace velmora::test {

// Uses the default TOptions, which describe a trusted device with the name, UDID and product
// version given there.
TIphoneSim::TIphoneSim(const QString &root) : TIphoneSim(root, TOptions()) {}

TIphoneSim::TIphoneSim(const QString &root, const TOptions &options) : FRoot(root), FOptions(options) {}

TIphoneSim::~TIphoneSim()
{
    Stop();
}

QString TIphoneSim::Program()
{
    // A non-empty VELMORA_IPHONE_SIM wins over the path compiled in, so a test run can be pointed
    // at another simulator program.
    const QString fromEnvironment = qEnvironmentVariable("VELMORA_IPHONE_SIM");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(VELMORA_IPHONE_SIM_PROGRAM);
}

QString TIphoneSim::Start()
{
    // Creating the QTemporaryDir can fail, and without it there is no socket, report or log path
    // to pass.
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder");
    QStringList arguments{QStringLiteral("--root"), FRoot,
                          QStringLiteral("--socket"), Socket(),
                          QStringLiteral("--name"), FOptions.Name,
                          QStringLiteral("--udid"), FOptions.Udid,
                          QStringLiteral("--product-version"), FOptions.ProductVersion,
                          QStringLiteral("--report"), ReportFile()};
    // TrustAfterMs is passed as it stands, -1 included, whenever the device starts untrusted.
    if (FOptions.Untrusted)
        arguments << QStringLiteral("--untrusted") << QStringLiteral("--trust-after")
                  << QString::number(FOptions.TrustAfterMs);
    if (FOptions.Verbose)
        arguments << QStringLiteral("--verbose");
    // Drops any partial or unread output from an earlier run, so WaitFor cannot match a stale
    // state line.
    FOutput.clear();
    FProcess.setProgram(Program());
    FProcess.setArguments(arguments);
    FProcess.setStandardErrorFile(FDir.filePath(QStringLiteral("log")));
    // The simulator ends with the test even when the test is killed.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FProcess.start();
    if (!FProcess.waitForStarted(5000))
        return QStringLiteral("velmora-iphone-sim did not start: ") + FProcess.errorString();
    // On timeout the log text is read into the message before Stop ends the process.
    if (!WaitFor("ready", 15000)) {
        const QString log = Log();
        Stop();
        return QStringLiteral("velmora-iphone-sim did not get ready: ") + log;
    }
    // The previous value is saved only once per Start and Stop cycle. Without this, a second Start
    // without Stop would save this simulator's own address as the one to restore.
    if (!FAddressSet) {
        FHadAddress = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
        FPreviousAddress = qgetenv("USBMUXD_SOCKET_ADDRESS");
        FAddressSet = true;
    }
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + Socket().toUtf8());
    return {};
}

void TIphoneSim::Stop()
{
    // Asks with SIGTERM first and allows 10 s, then sends SIGKILL and waits 5 s more.
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    // The variable is restored or removed only when Start changed it. A Start that failed before
    // that point leaves the environment alone when Stop runs.
    if (FAddressSet) {
        if (FHadAddress)
            qputenv("USBMUXD_SOCKET_ADDRESS", FPreviousAddress);
        else
            qunsetenv("USBMUXD_SOCKET_ADDRESS");
        FAddressSet = false;
    }
}

bool TIphoneSim::Detach()
{
    return Signal(SIGUSR1, "detached");
}

bool TIphoneSim::Attach()
{
    return Signal(SIGUSR2, "attached");
}

bool TIphoneSim::Trust()
{
    return Signal(SIGHUP, "trusted");
}

bool TIphoneSim::Signal(int signal, const QByteArray &state)
{
    // A simulator that is not running gets no signal, and the call fails at once.
    if (FProcess.state() != QProcess::Running)
        return false;
    ::kill(static_cast<pid_t>(FProcess.processId()), signal);
    return WaitFor(state, 10000);
}

bool TIphoneSim::WaitFor(const QByteArray &state, int milliseconds)
{
    // The simulator prints one line per state it reaches; lines before the
    // awaited one (an automatic "trusted", say) are passed over.
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        FOutput += FProcess.readAllStandardOutput();
        // Only complete lines are taken. A line still missing its newline stays in FOutput for the
        // next pass.
        for (qsizetype end = FOutput.indexOf('\n'); end >= 0; end = FOutput.indexOf('\n')) {
            const QByteArray line = FOutput.left(end);
            FOutput.remove(0, end + 1);
            if (line == state)
                return true;
        }
        // This check comes after the output is drained, so a state line printed just before the
        // process ended is still found.
        if (deadline.hasExpired() || FProcess.state() != QProcess::Running)
            return false;
        // remainingTime can reach 0 here, and the qMax keeps the wait at 1 ms or more.
        FProcess.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
}

QStringList TIphoneSim::Refusals() const
{
    QFile file(ReportFile());
    // A missing report file reads as no refusals.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString TIphoneSim::Log() const
{
    QFile file(FDir.filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace velmora::test
