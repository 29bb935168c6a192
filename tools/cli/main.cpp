// velmora-cli: Velmora's libraries without a window, for scripts.
//
//   velmora-cli tracks --device-root DIR      one tab-separated line per track
//   velmora-cli playlists --device-root DIR   one line per playlist
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

using namespace velmora;

namespace {

enum TExit { kOk = 0, kLibraryUnreadable = 1, kUsage = 2, kNoDevice = 3 };

void Err(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void Out(const QStringList &fields)
{
    std::fputs(fields.join(u'\t').toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// A tab or line break inside a field would break the line format.
QString Field(QString text)
{
    for (QChar &c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

void PrintLog(const QString &log)
{
    for (const QString &line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        Err(QStringLiteral("  ") + line);
}

QString KindName(TMediaKind kind)
{
    switch (kind) {
    case mkMusic: return QStringLiteral("music");
    case mkMovie: return QStringLiteral("movie");
    case mkBook: return QStringLiteral("book");
    case mkTone: return QStringLiteral("tone");
    case mkVoiceMemo: return QStringLiteral("voicememo");
    }
    return QStringLiteral("music");
}

// The device served from the named folder, connected, or null.
std::unique_ptr<TIpodDevice> OpenDevice(TVolumeSource &volumes, const QString &root)
{
    auto device = std::make_unique<TIpodDevice>(nullptr, nullptr, &volumes);
    if (!device->ScanDrives()) {
        Err(QStringLiteral("velmora-cli: no iPod found at %1 (it needs an iPod_Control/iTunes folder)").arg(root));
        return nullptr;
    }
    device->ErrorLog.clear(); // the missing-library line is no news here
    return device;
}

int LoadMusic(TIpodDevice &device, TIpodMusicDb &db, const QString &root)
{
    if (db.LoadMediaLibrary(true) || db.Tracks.Count() > 0)
        return kOk;
    Err(QStringLiteral("velmora-cli: cannot read the music library of %1").arg(root));
    PrintLog(db.ErrorLog.isEmpty() ? device.ErrorLog : db.ErrorLog);
    return kLibraryUnreadable;
}

int Tracks(TIpodDevice &device, const QString &root)
{
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    for (int i = 0; i < db.Tracks.Count(); ++i) {
        const TTrackItem &t = db.Tracks[i];
        Out({Field(t.Title), Field(t.Artist), Field(t.Album), Field(t.Genre), Field(t.Location),
             QString::number(t.Size), QString::number(t.DurationMs), QString::number(t.Rating),
             QString::number(t.PlayCount), KindName(t.Kind)});
    }
    return kOk;
}

int Playlists(TIpodDevice &device, const QString &root)
{
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    for (int i = 0; i < db.Playlists.Count(); ++i) {
        const TPlayListItem &p = db.Playlists.GetItem(i);
        QStringList ids;
        for (qint64 id : p.TrackIds)
            ids << QString::number(id);
        Out({Field(p.Name), p.Smart ? QStringLiteral("smart") : QStringLiteral("plain"), ids.join(u' ')});
    }
    return kOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    // The library's own log lines go to the error log printed on failure.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads an iPod's libraries without a window.\n\n"
                                                    "Commands:\n"
                                                    "  tracks      one tab-separated line per track: title, artist, album,\n"
                                                    "              genre, location, size, duration (ms), rating, play count, kind\n"
                                                    "  playlists   one line per playlist: name, smart or plain, member track ids"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("tracks or playlists"));
    const QCommandLineOption rootOption(QStringLiteral("device-root"),
                                        QStringLiteral("Folder holding the iPod's files (its mount point)."),
                                        QStringLiteral("DIR"));
    parser.addOption(rootOption);
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QString root = parser.value(rootOption);
    if (positional.size() != 1 || root.isEmpty()) {
        Err(QStringLiteral("usage: velmora-cli tracks|playlists --device-root DIR"));
        return kUsage;
    }
    const QString command = positional.first();
    if (command != QLatin1String("tracks") && command != QLatin1String("playlists")) {
        Err(QStringLiteral("velmora-cli: unknown command %1").arg(command));
        return kUsage;
    }

    TMountTableSource volumes({root});
    std::unique_ptr<TIpodDevice> device = OpenDevice(volumes, root);
    if (!device)
        return kNoDevice;
    return command == QLatin1String("tracks") ? Tracks(*device, root) : Playlists(*device, root);
}
