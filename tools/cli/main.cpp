// velmora-cli: Velmora's libraries without a window, for scripts.
//
//   velmora-cli tracks --device-root DIR      one tab-separated line per track
//   velmora-cli playlists --device-root DIR   one line per playlist
//   velmora-cli export --device-root DIR --to FOLDER [--scheme N] [--restore]
//                                             copies every track into FOLDER
//   velmora-cli photos --device-root DIR      one line per picture, then the formats
//   velmora-cli thumbs --device-root DIR --out FOLDER
//                                             decoded pictures as PNG files
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"
#include "photodb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>

#include <cstdio>

using namespace velmora;

namespace {

enum TExit { kOk = 0, kLibraryUnreadable = 1, kUsage = 2, kNoDevice = 3, kTrackFailed = 4, kTargetRefused = 5 };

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

// Adds what the export copied, and the playlists, to the music library.
void RestoreLibrary(TIpodMusicDb &db)
{
    Out({QStringLiteral("Adding the copied tracks and the playlists to the music library...")});
    const int total = db.RestoreToITunes();
    Out({QStringLiteral("Sync: %1").arg(total)});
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

struct TExportOptions {
    QString Folder;
    int Scheme = 0;
    bool Restore = false;
};

int Export(TIpodDevice &device, const QString &root, const TExportOptions &options)
{
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    QString folder = options.Folder;
    if (!db.PrepareTarget(folder)) {
        Err(QStringLiteral("velmora-cli: ") + QString(folder).replace(u'\r', u'\n'));
        return kTargetRefused;
    }
    db.NamingScheme = quint8(options.Scheme);
    db.OnProgress = [](const QString &text) { Out({text}); };
    db.ErrorLog.clear();
    const int copied = db.ExportTracks();
    Out({QStringLiteral("Copy tracks: %1/%2").arg(copied).arg(db.Tracks.CheckedCount)});
    if (options.Restore && copied > 0)
        RestoreLibrary(db);
    PrintLog(db.ErrorLog);
    for (int i = 0; i < db.Tracks.Count(); ++i)
        if (db.Tracks[i].TransferState == 0)
            return kTrackFailed;
    return kOk;
}

int LoadPhotos(TIpodDevice &device, TIpodPhotoDb &db, const QString &root)
{
    if (db.LoadPhotoLibrary())
        return kOk;
    Err(QStringLiteral("velmora-cli: cannot read the photo library of %1").arg(root));
    PrintLog(db.ErrorLog.isEmpty() ? device.ErrorLog : db.ErrorLog);
    return kLibraryUnreadable;
}

QString FormatLine(const char *role, const TPhotoInfo &format)
{
    return QStringLiteral("%1\t%2\t%3x%4\t%5 bytes\t%6 files%7")
        .arg(QLatin1String(role))
        .arg(format.FormatId)
        .arg(format.Width)
        .arg(format.Height)
        .arg(format.BlockSize)
        .arg(format.FileCount)
        .arg(format.NamedFile ? QStringLiteral("\t") + format.FileName : QString());
}

int Photos(TIpodDevice &device, const QString &root)
{
    TIpodPhotoDb db(&device, false);
    if (const int code = LoadPhotos(device, db, root); code != kOk)
        return code;
    for (int i = 0; i < db.Photos.Count(); ++i) {
        const TPhotoItem &p = db.Photos.GetItem(i);
        const QString album = p.AlbumIndex > 0 ? db.Albums.GetItem(p.AlbumIndex).Name : QString();
        Out({QString::number(p.ImageId), Field(album), QString::number(p.FileNumber), QString::number(p.Offset),
             QString::number(p.Size), QString::number(p.PreviewOffset), Field(p.Path)});
    }
    Out({FormatLine("export", db.ExportFormat)});
    Out({FormatLine("preview", db.PreviewFormat)});
    return kOk;
}

int Thumbs(TIpodDevice &device, const QString &root, const QString &outFolder)
{
    TIpodPhotoDb db(&device, false);
    if (const int code = LoadPhotos(device, db, root); code != kOk)
        return code;
    if (!QDir().mkpath(outFolder)) {
        Err(QStringLiteral("velmora-cli: cannot create %1").arg(outFolder));
        return kTargetRefused;
    }
    int failed = 0;
    for (int i = 0; i < db.Photos.Count(); ++i) {
        const TPhotoItem &photo = db.Photos.GetItem(i);
        const QString base = outFolder + u'/' + QString::number(photo.ImageId);
        const QImage exported = db.ReadExportPicture(photo);
        const QImage preview = db.ReadPreviewPicture(photo);
        // Never replace a file that is there already.
        auto save = [&](const QImage &image, const QString &path) {
            if (image.isNull() || QFileInfo::exists(path) || !image.save(path, "PNG")) {
                Err(QStringLiteral("velmora-cli: %1 not written").arg(path));
                ++failed;
                return;
            }
            Out({path});
        };
        if (!db.HasFullSizeFiles)
            save(exported, base + QStringLiteral(".png"));
        save(preview, base + QStringLiteral("-preview.png"));
    }
    PrintLog(device.ErrorLog);
    return failed ? kTrackFailed : kOk;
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
                                                    "  playlists   one line per playlist: name, smart or plain, member track ids\n"
                                                    "  export      copies every track into --to FOLDER, one progress line per\n"
                                                    "              track, then the count and the error log; exit 4 when a\n"
                                                    "              track failed\n"
                                                    "  photos      one line per picture: image id, album, export file number,\n"
                                                    "              offset and size, preview offset, full-size path; then the\n"
                                                    "              export and preview formats\n"
                                                    "  thumbs      writes each picture's decoded export picture as <id>.png and\n"
                                                    "              its preview as <id>-preview.png into --out FOLDER"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("tracks, playlists or export"));
    const QCommandLineOption rootOption(QStringLiteral("device-root"),
                                        QStringLiteral("Folder holding the iPod's files (its mount point)."),
                                        QStringLiteral("DIR"));
    parser.addOption(rootOption);
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("export: the folder to copy into."),
                                      QStringLiteral("FOLDER"));
    const QCommandLineOption schemeOption(
        QStringLiteral("scheme"),
        QStringLiteral("export: naming scheme 0-7 (0 artist/album folders, 1 song name, 2 artist - song, "
                       "3 song - artist, 4 album - artist - song, 5 artist - album - song, "
                       "6 song - album - artist, 7 song - artist - album); default 0."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption restoreOption(QStringLiteral("restore"),
                                           QStringLiteral("export: add the copied tracks and the playlists to the "
                                                          "music library (MPD, from MPD_HOST / MPD_PORT)."));
    parser.addOption(toOption);
    parser.addOption(schemeOption);
    parser.addOption(restoreOption);
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("thumbs: the folder to write into."),
                                       QStringLiteral("FOLDER"));
    parser.addOption(outOption);
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QString root = parser.value(rootOption);
    if (positional.size() != 1 || root.isEmpty()) {
        Err(QStringLiteral("usage: velmora-cli tracks|playlists|export|photos|thumbs --device-root DIR [...]"));
        return kUsage;
    }
    const QString command = positional.first();
    const QStringList commands{QStringLiteral("tracks"), QStringLiteral("playlists"), QStringLiteral("export"),
                               QStringLiteral("photos"), QStringLiteral("thumbs")};
    if (!commands.contains(command)) {
        Err(QStringLiteral("velmora-cli: unknown command %1").arg(command));
        return kUsage;
    }
    TExportOptions exportOptions;
    if (command == QLatin1String("export")) {
        bool schemeOk = false;
        exportOptions.Folder = parser.value(toOption);
        exportOptions.Scheme = parser.value(schemeOption).toInt(&schemeOk);
        exportOptions.Restore = parser.isSet(restoreOption);
        if (exportOptions.Folder.isEmpty() || !schemeOk || exportOptions.Scheme < 0 || exportOptions.Scheme > 7) {
            Err(QStringLiteral("usage: velmora-cli export --device-root DIR --to FOLDER [--scheme 0-7] [--restore]"));
            return kUsage;
        }
        exportOptions.Folder = QFileInfo(exportOptions.Folder).absoluteFilePath();
    }

    TMountTableSource volumes({root});
    std::unique_ptr<TIpodDevice> device = OpenDevice(volumes, root);
    if (!device)
        return kNoDevice;
    if (command == QLatin1String("tracks"))
        return Tracks(*device, root);
    if (command == QLatin1String("playlists"))
        return Playlists(*device, root);
    if (command == QLatin1String("photos"))
        return Photos(*device, root);
    if (command == QLatin1String("thumbs")) {
        if (parser.value(outOption).isEmpty()) {
            Err(QStringLiteral("usage: velmora-cli thumbs --device-root DIR --out FOLDER"));
            return kUsage;
        }
        return Thumbs(*device, root, QFileInfo(parser.value(outOption)).absoluteFilePath());
    }
    return Export(*device, root, exportOptions);
}
