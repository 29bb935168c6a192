/*
 * Linux side of the desktop's handling of plugged-in players. It looks for known managing players
 * by scanning process names under a proc filesystem. It also asks GNOME's media-handling settings
 * to ignore the audio-player content type by running the gsettings command-line tool. A missing
 * tool, a timeout or a failing run is reported as false, never as an error.
 */
#include "desktopmedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace velmora::DesktopMedia {

namespace {
const QString kSchema = QStringLiteral("org.gnome.desktop.media-handling");
const QString kKey = QStringLiteral("autorun-x-content-ignore");
const QString kAudioPlayer = QStringLiteral("x-content/audio-player");
constexpr int kGSettingsTimeoutMs = 3000;

// False when gsettings is not on PATH, does not finish within 3 s, crashes or exits non-zero.
// Output is filled only on success.
bool RunGSettings(const QStringList &arguments, QByteArray *output = nullptr)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return false;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kGSettingsTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}
} // namespace

QStringList ManagingPlayers()
{
    return {QStringLiteral("rhythmbox"), QStringLiteral("gtkpod"), QStringLiteral("strawberry"),
            QStringLiteral("clementine")};
}

bool ManagingPlayerRunning(const QString &procRoot)
{
    const QStringList players = ManagingPlayers();
    // Each numeric entry is a process; its "comm" file holds the process name followed by a
    // newline, which trimmed() removes.
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        // Entries such as "self" do not parse as numbers and are skipped.
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile comm(procRoot + u'/' + entry + QStringLiteral("/comm"));
        // A process that exited between the listing and the open leaves comm unreadable and is
        // skipped.
        if (comm.open(QIODevice::ReadOnly)
            && players.contains(QString::fromUtf8(comm.readAll().trimmed())))
            return true;
    }
    return false;
}

bool OffersAutoSyncStop()
{
    return false;
}

bool IgnoreAudioPlayerAutorun()
{
    QByteArray current;
    if (!RunGSettings({QStringLiteral("get"), kSchema, kKey}, &current))
        return false;
    // The value is a GVariant string array: ['a', 'b'] or @as [].
    QString text = QString::fromUtf8(current).trimmed();
    // An empty array prints as "@as []"; dropping the type prefix leaves "[]" for the bracket
    // handling below.
    if (text.startsWith(QStringLiteral("@as")))
        text = text.mid(3).trimmed();
    // Already ignored: reports success without writing the setting.
    if (text.contains(u'\'' + kAudioPlayer + u'\''))
        return true;
    // Strips the brackets and appends the item. "['a']" gives inner "'a'" and "['a',
    // 'x-content/audio-player']"; "[]" gives an empty inner and "['x-content/audio-player']".
    QString inner = text.mid(1, text.size() - 2).trimmed();
    const QString item = u'\'' + kAudioPlayer + u'\'';
    const QString updated = u'[' + (inner.isEmpty() ? item : inner + QStringLiteral(", ") + item) + u']';
    return RunGSettings({QStringLiteral("set"), kSchema, kKey, updated});
}

} // namespace velmora::DesktopMedia
