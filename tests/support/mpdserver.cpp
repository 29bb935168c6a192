/*
 * Runs a private mpd process for tests and talks to it over its Unix socket. The constructor makes
 * the music and playlist folders. Start writes mpd.conf into the temporary folder, launches mpd in
 * the foreground and polls until it answers. It then waits out the first database scan, and only
 * after that sets MPD_HOST, saving the previous value for Stop. Command opens a fresh connection
 * on each call, so Start, Kill and the test share no connection state.
 */
#include "mpdserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace velmora::test {

TMpdServer::TMpdServer()
{
    QDir(FDir.path()).mkpath(QStringLiteral("music"));
    QDir(FDir.path()).mkpath(QStringLiteral("playlists"));
}

TMpdServer::~TMpdServer()
{
    Stop();
}

QString TMpdServer::Start()
{
    // After Kill the QProcess may not have seen the exit yet; waiting here lets it settle before
    // start() runs again.
    if (FProcess.state() != QProcess::NotRunning)
        FProcess.waitForFinished(5000); // a server killed before
    // Only /usr/bin and /usr/sbin are searched, not PATH.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mpd"), {QStringLiteral("/usr/bin"),
                                                                                 QStringLiteral("/usr/sbin")});
    if (program.isEmpty())
        return QStringLiteral("mpd is not installed");
    const QString config = FDir.filePath(QStringLiteral("mpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the configuration");
    auto line = [&](const char *key, const QString &value) {
        file.write(key);
        file.write(" \"");
        file.write(value.toUtf8());
        file.write("\"\n");
    };
    line("music_directory", MusicFolder());
    line("playlist_directory", FDir.filePath(QStringLiteral("playlists")));
    line("db_file", FDir.filePath(QStringLiteral("database")));
    line("sticker_file", FDir.filePath(QStringLiteral("sticker.sql")));
    line("log_file", FDir.filePath(QStringLiteral("log")));
    // A path here makes mpd listen on a Unix socket at that path rather than on a network port.
    line("bind_to_address", Socket());
    line("zeroconf_enabled", QStringLiteral("no"));
    line("auto_update", QStringLiteral("no"));
    file.write("audio_output {\n type \"null\"\n name \"null\"\n}\n");
    file.close();

    FProcess.setProgram(program);
    // --no-daemon keeps mpd in the foreground as the process QProcess started, so Stop can end it.
    FProcess.setArguments({QStringLiteral("--no-daemon"), config});
    // With the channels merged, a failed start can report mpd's output through readAll.
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
    // The server ends with the test even when the test is killed.
    FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FProcess.start();
    if (!FProcess.waitForStarted(5000))
        return QStringLiteral("mpd did not start: ") + FProcess.errorString();
    const QDeadlineTimer deadline(15000);
    // The socket file can exist before mpd answers, so both are checked every 50 ms within 15 s.
    while (!QFileInfo::exists(Socket()) || Command("ping").isEmpty()) {
        if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning) {
            const QString output = QString::fromUtf8(FProcess.readAll());
            Stop();
            return QStringLiteral("mpd did not answer: ") + output;
        }
        QThread::msleep(50);
    }
    // A server without a database scans its (empty) music folder first;
    // files written during that scan would be found by it. One more scan,
    // waited for, also waits for that one.
    Command("update");
    // Polls every 20 ms until "updating_db" no longer appears, under the same deadline as startup.
    while (Command("status").contains(QStringLiteral("updating_db"))) {
        if (deadline.hasExpired()) {
            Stop();
            return QStringLiteral("mpd kept scanning its music folder");
        }
        QThread::msleep(20);
    }
    // Saved just before MPD_HOST is overwritten, so Stop can put back the caller's value.
    FHadHost = qEnvironmentVariableIsSet("MPD_HOST");
    FPreviousHost = qgetenv("MPD_HOST");
    qputenv("MPD_HOST", Socket().toUtf8());
    return {};
}

void TMpdServer::Stop()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.terminate();
        if (!FProcess.waitForFinished(10000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    // This runs whether or not the process was running. With no saved value, MPD_HOST is removed.
    if (FHadHost)
        qputenv("MPD_HOST", FPreviousHost);
    else
        qunsetenv("MPD_HOST");
}

void TMpdServer::Kill()
{
    // Only the signal: the QProcess belongs to the thread that started it.
    const qint64 pid = FProcess.processId();
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGKILL);
    // Gone once its socket takes no more connections.
    const QDeadlineTimer deadline(5000);
    // Polls every 10 ms for up to 5 s; Kill returns when the deadline passes even if the server
    // still answers.
    while (!Command("ping").isEmpty() && !deadline.hasExpired())
        QThread::msleep(10);
}

QString TMpdServer::Command(const QByteArray &command)
{
    QLocalSocket socket;
    socket.connectToServer(Socket());
    // A connection that does not form within 2 s yields an empty string.
    if (!socket.waitForConnected(2000))
        return {};
    QByteArray answer;
    // Each read waits up to 5 s for a whole line and gives an empty array on timeout, which ends
    // the loop below.
    auto readLine = [&]() -> QByteArray {
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(5000))
                return {};
        return socket.readLine();
    };
    // mpd greets each connection with a line starting "OK MPD" before it takes commands.
    if (!readLine().startsWith("OK MPD"))
        return {};
    socket.write(command + '\n');
    socket.flush();
    for (;;) {
        const QByteArray line = readLine();
        if (line.isEmpty())
            break;
        if (line == "OK\n")
            break;
        answer += line;
        // An error line is kept in the answer and ends it.
        if (line.startsWith("ACK"))
            break;
    }
    // An empty string means the connection or the greeting failed. When no answer lines came at
    // all, the result is "OK".
    return answer.isEmpty() ? QStringLiteral("OK") : QString::fromUtf8(answer);
}

} // namespace velmora::test
