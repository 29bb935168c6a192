#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace velmora::test {

// A real MPD server of the test's own: configuration, music folder,
// database, stickers and a Unix socket in a temporary folder. MPD_HOST
// points at it while it runs; the destructor stops it.
class TMpdServer {
public:
    TMpdServer();
    ~TMpdServer();
    TMpdServer(const TMpdServer &) = delete;
    TMpdServer &operator=(const TMpdServer &) = delete;

    // Starts the server; empty on success, else why it failed.
    QString Start();
    void Stop();
    // Ends the server at once (SIGKILL), as a crash would; MPD_HOST keeps
    // pointing at its socket. May be called from any thread; returns once the
    // server answers no more.
    void Kill();

    QString MusicFolder() const { return FDir.filePath(QStringLiteral("music")); }
    QString Socket() const { return FDir.filePath(QStringLiteral("socket")); }

    // Runs one protocol command and returns the server's answer (up to "OK"
    // or an "ACK" line), for checks made through MPD itself.
    QString Command(const QByteArray &command);

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QByteArray FPreviousHost;
    bool FHadHost = false;
};

} // namespace velmora::test
