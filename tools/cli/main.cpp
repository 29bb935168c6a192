// velmora-cli: Velmora's libraries without a window, for scripts.
//
//   velmora-cli COMMAND [options]     velmora-cli --help lists the commands,
//                                     velmora-cli COMMAND --help their options
//
// A command is a function taking the parsed command line and an entry in
// Commands() naming its options; adding one touches nothing else.
#include "coverart.h"
#include "ioshelper.h"
#include "ipoddevice.h"
#include "mounttable.h"
#include "musicdb.h"
#include "photodb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Exit codes returned by main through RunCommandLine. Every command and helper returns one of
// these, and the text in MainHelp and in each command's Details repeats the numbers, so changing a
// value here means changing that text as well.
enum TExit {
    kOk = 0,
    kLibraryUnreadable = 1,
    kUsage = 2,
    kNoDevice = 3,
    kTrackFailed = 4,
    kTargetRefused = 5,
    kRestoreFailed = 6,
};

// Messages and logs go to standard error in the local 8-bit encoding, so standard output carries
// only the data a script parses.
void Err(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Joins the fields with tabs and writes one UTF-8 line without flushing. A field that may hold a
// tab or a line break must go through Field first, or the line would split into extra fields or
// lines.
void Out(const QStringList &fields)
{
    std::fputs(fields.join(u'\t').toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// A tab or line break inside a field would break the line format.
QString Field(QString text)
{
    // Works on UTF-16 code units in place, so the length never changes: "a\tb\r\n" becomes "a b
    // ".
    for (QChar &c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

// Lines of tab-separated fields in UTF-8, built in one buffer and written
// in large pieces: `tracks` prints a line per track, 100,000 for a large
// library. The same bytes as Out with Field.
class TLineWriter {
public:
    // Writes whatever is left since the last 64 KiB flush, so the last lines reach standard output
    // when the writer leaves scope, for example at the return of Tracks.
    ~TLineWriter() { Flush(); }

    // Appends one field and its separating tab. For pure ASCII text each code unit is copied as
    // one byte, which are the bytes toUtf8 would give, without building a temporary QByteArray.
    // The scan stops at the first unit of 0x80 or more, and that text takes the full conversion.
    void Text(const QString &text)
    {
        // Only this field's bytes, from start on, are checked for separators below; the tabs that
        // end earlier fields must stay.
        const qsizetype start = qsizetype(FBuffer.size());
        const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
        bool ascii = true;
        for (qsizetype i = 0; i < text.size() && ascii; ++i)
            ascii = units[i] < 0x80;
        if (ascii) {
            // Grows the buffer by exactly one byte per code unit, then fills those bytes through
            // the pointer.
            FBuffer.resize(FBuffer.size() + size_t(text.size()));
            char *out = FBuffer.data() + start;
            for (qsizetype i = 0; i < text.size(); ++i)
                out[i] = char(units[i]);
        } else {
            const QByteArray utf8 = text.toUtf8();
            FBuffer.append(utf8.constData(), size_t(utf8.size()));
        }
        // A tab or line break inside a field would break the line format;
        // in UTF-8 these bytes stand only for themselves.
        for (size_t i = size_t(start); i < FBuffer.size(); ++i)
            if (FBuffer[i] == '\t' || FBuffer[i] == '\n' || FBuffer[i] == '\r')
                FBuffer[i] = ' ';
        // The tab separates this field from the next one; EndLine turns the last tab of a line
        // into the newline.
        FBuffer.push_back('\t');
    }

    // std::to_chars writes plain decimal digits with no locale grouping. Twenty-four bytes hold
    // any qint64, whose longest form, -9223372036854775808, is 20 characters, so the returned
    // pointer always marks the end of the digits.
    void Number(qint64 value)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        FBuffer.append(digits, size_t(end - digits));
        FBuffer.push_back('\t');
    }

    // Ends the line (in place of the last field's tab).
    void EndLine()
    {
        // After at least one field the buffer ends in that field's tab, which becomes the newline.
        // With no field since the last line the newline is simply added, giving an empty line.
        if (!FBuffer.empty() && FBuffer.back() == '\t')
            FBuffer.back() = '\n';
        else
            FBuffer.push_back('\n');
        // Flushes only here, at a line end, so every piece written to standard output holds whole
        // lines, and a reader never sees half a line between two writes.
        if (FBuffer.size() >= kFlushBytes)
            Flush();
    }

    // Writes the buffered bytes as they are and empties the buffer; it may be called at any time,
    // and on an empty buffer it writes nothing.
    void Flush()
    {
        if (!FBuffer.empty())
            std::fwrite(FBuffer.data(), 1, FBuffer.size(), stdout);
        FBuffer.clear();
    }

private:
    // The buffer grows to about this size, plus one line, before it is written.
    static constexpr size_t kFlushBytes = 64 * 1024;
    std::string FBuffer;
};

// Log lines are separated by CR LF; empty pieces are dropped, and each line goes to standard error
// indented by two spaces under the message that came before it.
void PrintLog(const QString &log)
{
    for (const QString &line : log.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        Err(QStringLiteral("  ") + line);
}

// Names the kinds in the words the tracks help text lists. Any value not matched by the switch
// falls through to "music".
QString KindName(TMediaKind kind)
{
    switch (kind) {
    case mkMusic: return QStringLiteral("music");
    case mkMovie: return QStringLiteral("movie");
    case mkBook: return QStringLiteral("book");
    case mkTone: return QStringLiteral("tone");
    case mkVoiceMemo: return QStringLiteral("voice memo");
    }
    return QStringLiteral("music");
}

// --json: a command that offers it writes one JSON document on standard
// output instead of its lines. Such a command lists JsonOption() among its
// options, builds the document and hands it to PrintJson.
QCommandLineOption JsonOption()
{
    // No value name is given, so --json is a flag that takes no argument.
    return {QStringLiteral("json"), QStringLiteral("Write one JSON document on standard output instead of lines.")};
}

// Looks the option up by the name JsonOption gives it, so it is meaningful only for commands whose
// Options include JsonOption().
bool WantsJson(const QCommandLineParser &args)
{
    return args.isSet(QStringLiteral("json"));
}

// QJsonDocument holds only an array or an object. Anything that is not an array goes through
// toObject, so a plain string or number would be printed as an empty object.
void PrintJson(const QJsonValue &document)
{
    const QByteArray text = document.isArray() ? QJsonDocument(document.toArray()).toJson(QJsonDocument::Indented)
                                               : QJsonDocument(document.toObject()).toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
}

// A progress bar on standard error while it is a terminal: the count, the
// bytes and the name of the item in hand, redrawn in place on one line.
// Scripts that read a pipe or a file see nothing of it. Lines printed on
// standard output meanwhile go through Line, which takes the bar away first.
class TTerminalProgress {
public:
    // Whether the bar is drawn at all is decided once, here, from standard error being a terminal;
    // when it is not, Show, Clear and Finish return at once and Line only prints.
    TTerminalProgress(int totalCount, qint64 totalBytes)
        : FActive(::isatty(STDERR_FILENO) == 1), FTotalCount(totalCount), FTotalBytes(totalBytes)
    {
    }
    // Leaves the full bar on screen even when the command returns early; after an explicit Finish
    // this call does nothing.
    ~TTerminalProgress() { Finish(); }

    // Item number (from 1) begins; bytesDone were copied before it.
    void Show(int number, qint64 bytesDone, const QString &name)
    {
        // The fill comes from bytes when the total size is known, else from the count of items
        // already finished. With 1000 bytes in all and 250 done, 24 * 250 / 1000 gives 6 '#' and
        // 18 '.'; by count, item 3 of 4 gives 24 * 2 / 4 = 12.
        if (!FActive)
            return;
        const int columns = Columns();
        constexpr int kBarWidth = 24;
        const int filled = FTotalBytes > 0 ? int(kBarWidth * bytesDone / FTotalBytes)
                                           : (FTotalCount > 0 ? kBarWidth * (number - 1) / FTotalCount : 0);
        QString text = u'[' + QString(filled, u'#') + QString(kBarWidth - filled, u'.') + QStringLiteral("] ")
            + QStringLiteral("%1/%2  %3 of %4").arg(number).arg(FTotalCount)
                  .arg(TIpodMusicDb::FormatSizeText(bytesDone), TIpodMusicDb::FormatSizeText(FTotalBytes));
        if (!name.isEmpty())
            text += QStringLiteral("  ") + name;
        // One column is kept free at the right edge of the terminal.
        Draw(text, columns - 1);
    }

    // Takes the bar off its line.
    void Clear()
    {
        // Overwrites the drawn columns with spaces between two carriage returns, so the cursor
        // ends at the start of an empty line. Nothing is written when no bar is on screen.
        if (FActive && FWidth > 0) {
            std::fprintf(stderr, "\r%*s\r", FWidth, "");
            std::fflush(stderr);
            FWidth = 0;
        }
    }

    // A line on standard output above the bar; the next Show draws it again.
    void Line(const QString &text)
    {
        // Taking the bar away first keeps the output line from being written over the bar's text.
        // On a terminal standard output is flushed at once, so the line is on screen before the
        // next Show draws the bar again on standard error.
        Clear();
        Out({text});
        if (FActive)
            std::fflush(stdout);
    }

    // The full bar stays on its line.
    void Finish()
    {
        // Finish is called explicitly by Export and again by the destructor; clearing FShown makes
        // the second call a no-op. The final Show draws the bar full, with every item and byte
        // counted, before the newline keeps it.
        if (!FActive || FShown.isEmpty())
            return;
        Show(FTotalCount, FTotalBytes, QString());
        std::fputc('\n', stderr);
        FShown.clear();
        FWidth = 0;
    }

private:
    static int Columns()
    {
        // Asks the terminal behind standard error for its width; a failed call or a width of 20
        // columns or fewer gives 80.
        struct winsize size {};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
            return size.ws_col;
        return 80;
    }

    // Columns a character takes: the locale's answer, else two for the wide
    // scripts and emoji, none for combining marks, one for the rest.
    static int ColumnsOf(char32_t code)
    {
        // wcwidth gives -1 for a character the locale cannot measure, and then the checks below
        // decide: a character in one of the listed ranges, such as U+AC00, counts two columns.
        if (const int width = ::wcwidth(wchar_t(code)); width >= 0)
            return width;
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            return 0;
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF)
            || (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF)
            || (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60)
            || (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF)
            || (code >= 0x20000 && code <= 0x3FFFD);
        return wide ? 2 : 1;
    }

    // Draws text cut to a number of terminal columns (wide characters take
    // two; a control character would move the cursor, so it is a blank).
    void Draw(const QString &text, int columns)
    {
        // Clearing first matters because the new text may be shorter than the old one, which would
        // otherwise leave its tail on screen.
        Clear();
        int used = 0;
        QString shown;
        // Works on whole code points, so a character outside the BMP counts once and is never
        // split in the middle of a surrogate pair.
        const QList<uint> codes = text.toUcs4();
        for (qsizetype i = 0; i < codes.size(); ++i) {
            const char32_t code = codes[i] < 0x20 || codes[i] == 0x7F ? U' ' : char32_t(codes[i]);
            const int width = ColumnsOf(code);
            // One column stays free for the ellipsis unless this is the last character. With 79
            // columns and 78 used, a one-column character that is not the last is cut and the
            // ellipsis takes column 79; as the last character it would fit exactly.
            if (used + width > columns - (i + 1 < codes.size() ? 1 : 0)) {
                shown += QChar(0x2026); // an ellipsis
                ++used;
                break;
            }
            used += width;
            shown += QString::fromUcs4(&code, 1);
        }
        // Stored for Finish, which reads only whether a bar has been drawn.
        FShown = text;
        std::fputc('\r', stderr);
        std::fputs(shown.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        // Clear blanks exactly this many columns, the ellipsis included.
        FWidth = used;
    }

    bool FActive;
    int FTotalCount;
    qint64 FTotalBytes;
    QString FShown;
    int FWidth = 0; // columns the bar takes on screen now
};

// The device served from the named folder (any mounted iPod when folder is
// empty), connected, or null.
std::unique_ptr<TIpodDevice> OpenDevice(TVolumeSource &volumes, const QString &root, const QString &folder = {})
{
    // A named folder is all this run reads: no mobile-device library, no
    // temporary folder.
    auto device = std::make_unique<TIpodDevice>(nullptr, nullptr, &volumes,
                                                folder.isEmpty() ? TIpodDevice::TScope::AnyDevice
                                                                 : TIpodDevice::TScope::NamedFolder);
    // A named folder is read even when another iPod is mounted.
    if (!(folder.isEmpty() ? device->ScanDrives() : device->ScanDrive(folder))) {
        // root is only the name shown in the message; the folder passed in is what was scanned.
        Err(QStringLiteral("velmora-cli: no iPod found at %1 (it needs an iPod_Control/iTunes folder)").arg(root));
        return nullptr;
    }
    device->ErrorLog.clear(); // the missing-library line is no news here
    return device;
}

// usbmuxd reports the devices attached when the device object subscribes;
// opening the file service of one takes a moment more.
constexpr int kIosConnectMs = 15000;
// A device that asks its user whether to trust this computer gets time for
// the user to answer.
constexpr int kIosTrustMs = 120000;

// Waits until the device object has connected the iOS device usbmuxd
// reports; false when none is attached or it does not connect in time.
bool WaitForIosDevice(TIpodDevice &device)
{
    // Returns at once when the device object reports ITunesMissing or usbmuxd lists no device, so
    // a run with nothing attached does not wait the 15 seconds.
    if (device.ITunesMissing || UsbDeviceUdids().isEmpty())
        return false;
    // The local event loop delivers the device object's signals and timers while the wait lasts.
    // It ends when the poll sees a connection or when the single-shot deadline fires.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Starting a running QTimer restarts it, so each time a trust request begins, the deadline
    // becomes a fresh 120 s. A change back to not waiting is ignored, and the deadline then in
    // force stands.
    QObject::connect(&device, &TIpodDevice::TrustWaitChanged, &loop, [&](bool waiting) {
        if (!waiting)
            return;
        Err(QStringLiteral("velmora-cli: please unlock your device and tap \"Trust\" on its screen."));
        deadline.start(kIosTrustMs);
    });
    QTimer poll;
    // The connection is found by polling IsConnected every 20 ms; the loop quits on the first poll
    // that sees it.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (device.IsConnected)
            loop.quit();
    });
    poll.start(20);
    deadline.start(kIosConnectMs);
    loop.exec();
    // Read after the loop, so a device that connected just as the deadline fired still counts.
    return device.IsConnected;
}

// The first connected device: a mounted iPod, else the first iOS device
// usbmuxd reports. Null when there is none.
std::unique_ptr<TIpodDevice> OpenFirstDevice(TVolumeSource &volumes)
{
    auto device = std::make_unique<TIpodDevice>(nullptr, nullptr, &volumes);
    // The short circuit keeps the iOS wait for the case where no mounted iPod was found.
    if (!device->ScanDrives() && !WaitForIosDevice(*device)) {
        Err(QStringLiteral("velmora-cli: no iPod is mounted and no iPhone, iPod touch or iPad is connected"));
        return nullptr;
    }
    device->ErrorLog.clear();
    return device;
}

// Runs work on the iPod served from --device-root, or without it on the
// first connected device; exit 3 when none is there.
int OnDevice(const QCommandLineParser &args, const std::function<int(TIpodDevice &, const QString &)> &work)
{
    // Without --device-root the mount table is searched and the device's own name labels messages;
    // with it only that folder is offered, OpenDevice is passed it as the folder, and the folder
    // itself labels the messages.
    const QString root = args.value(QStringLiteral("device-root"));
    // A named folder is read and the run ends: no mount table, no watch.
    std::unique_ptr<TVolumeSource> volumes;
    if (root.isEmpty())
        volumes = std::make_unique<TMountTableSource>();
    else
        volumes = std::make_unique<TNamedFolderSource>(QStringList{root});
    // The device keeps a pointer to the volume source. volumes is declared first, so it is
    // destroyed after the device.
    std::unique_ptr<TIpodDevice> device = root.isEmpty() ? OpenFirstDevice(*volumes) : OpenDevice(*volumes, root, root);
    if (!device)
        return kNoDevice;
    return work(*device, root.isEmpty() ? device->GetDeviceName() : root);
}

int LoadMusic(TIpodDevice &device, TIpodMusicDb &db, const QString &root)
{
    // A load reported as failed still counts as success when it read some tracks. On failure the
    // library's log is printed, or the device's log when the library logged nothing.
    if (db.LoadMediaLibrary(true) || db.Tracks.Count() > 0)
        return kOk;
    Err(QStringLiteral("velmora-cli: cannot read the music library of %1").arg(root));
    PrintLog(db.ErrorLog.isEmpty() ? device.ErrorLog : db.ErrorLog);
    return kLibraryUnreadable;
}

// Adds what the export copied, and the playlists, to the music library;
// false when the restore failed (said on standard error).
bool RestoreLibrary(TIpodMusicDb &db)
{
    Out({QStringLiteral("Adding the copied tracks and the playlists to the music library...")});
    // The number returned by RestoreToITunes is printed as it is; success is judged only from
    // RestoreResult.
    const int total = db.RestoreToITunes();
    Out({QStringLiteral("Sync: %1").arg(total)});
    if (!db.RestoreResult.Failed())
        return true;
    Err(QStringLiteral("velmora-cli: the restore failed: ") + db.RestoreResult.Failure);
    return false;
}

int Tracks(TIpodDevice &device, const QString &root, bool json)
{
    // The JSON form builds the whole array before printing and carries trackId, which the line
    // form does not. The line form streams through TLineWriter in the field order the tracks help
    // text gives.
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    if (json) {
        QJsonArray tracks;
        for (int i = 0; i < db.Tracks.Count(); ++i) {
            const TTrackItem &t = db.Tracks[i];
            tracks.append(QJsonObject{{QStringLiteral("trackId"), t.TrackId},
                                      {QStringLiteral("title"), t.Title},
                                      {QStringLiteral("artist"), t.Artist},
                                      {QStringLiteral("album"), t.Album},
                                      {QStringLiteral("genre"), t.Genre},
                                      {QStringLiteral("location"), t.Location},
                                      {QStringLiteral("size"), t.Size},
                                      {QStringLiteral("durationMs"), t.DurationMs},
                                      {QStringLiteral("rating"), t.Rating},
                                      {QStringLiteral("playCount"), t.PlayCount},
                                      {QStringLiteral("kind"), KindName(t.Kind)}});
        }
        PrintJson(tracks);
        return kOk;
    }
    TLineWriter lines;
    for (int i = 0; i < db.Tracks.Count(); ++i) {
        const TTrackItem &t = db.Tracks[i];
        // The loop goes over pointers to the five text fields, so no QString is copied into the
        // list.
        for (const QString *text : {&t.Title, &t.Artist, &t.Album, &t.Genre, &t.Location})
            lines.Text(*text);
        // Widened to qint64 so that the single Number overload takes every count.
        for (const qint64 number : {qint64(t.Size), qint64(t.DurationMs), qint64(t.Rating), qint64(t.PlayCount)})
            lines.Number(number);
        lines.Text(KindName(t.Kind));
        // The kind is the last field, so EndLine turns its tab into the line's newline. The writer
        // flushes what is left when it goes out of scope at the return.
        lines.EndLine();
    }
    return kOk;
}

int Playlists(TIpodDevice &device, const QString &root, bool json)
{
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    if (json) {
        QJsonArray playlists;
        for (int i = 0; i < db.Playlists.Count(); ++i) {
            const TPlayListItem &p = db.Playlists.GetItem(i);
            QJsonArray ids;
            for (qint64 id : p.TrackIds)
                ids.append(id);
            playlists.append(QJsonObject{{QStringLiteral("name"), p.Name},
                                         {QStringLiteral("smart"), p.Smart},
                                         {QStringLiteral("voiceMemos"), p.VoiceMemos},
                                         {QStringLiteral("trackIds"), ids}});
        }
        PrintJson(playlists);
        return kOk;
    }
    // Lines hold three fields: name, type and the track ids separated by spaces. Voice memos is
    // tested before smart, so a playlist with both flags shows "voice memos".
    for (int i = 0; i < db.Playlists.Count(); ++i) {
        const TPlayListItem &p = db.Playlists.GetItem(i);
        QStringList ids;
        for (qint64 id : p.TrackIds)
            ids << QString::number(id);
        Out({Field(p.Name),
             p.VoiceMemos ? QStringLiteral("voice memos") : p.Smart ? QStringLiteral("smart") : QStringLiteral("plain"),
             ids.join(u' ')});
    }
    return kOk;
}

// Filled and checked by RunExport before a device is opened. Scheme is 0 to 7, and PlaylistFormats
// holds the pfM3u8 and pfXspf bits, with 0 meaning no playlist files.
struct TExportOptions {
    QString Folder;
    int Scheme = 0;
    bool Restore = false;
    quint8 PlaylistFormats = 0;
    bool Covers = false;
};

int Export(TIpodDevice &device, const QString &root, const TExportOptions &options)
{
    TIpodMusicDb db(&device);
    if (const int code = LoadMusic(device, db, root); code != kOk)
        return code;
    QString folder = options.Folder;
    // PrepareTarget takes the folder by reference. On refusal it holds the message, whose carriage
    // returns become line breaks for standard error.
    if (!db.PrepareTarget(folder)) {
        Err(QStringLiteral("velmora-cli: ") + QString(folder).replace(u'\r', u'\n'));
        return kTargetRefused;
    }
    // The narrowing cast relies on RunExport having kept Scheme within 0 to 7.
    db.NamingScheme = quint8(options.Scheme);
    // The checked tracks in the order the export takes them, for the bar.
    std::vector<int> order;
    for (int i = 0; i < db.Tracks.Count(); ++i)
        if (db.Tracks[i].Checked)
            order.push_back(i);
    // The bar's totals are the library's checked count and size, the same numbers the order list
    // was built from.
    TTerminalProgress bar(db.Tracks.CheckedCount, db.Tracks.CheckedSize);
    size_t ordinal = 0;
    qint64 bytesDone = 0;
    // Each call marks the start of the next track. On the first call nothing is added and item 1
    // is shown with the title of order[0]; on the second the size of order[0] is added and item 2
    // is shown. Once ordinal passes the number of checked tracks, no bytes are added and no name
    // is shown.
    db.OnProgress = [&](const QString &text) {
        bar.Line(text);
        if (ordinal > 0 && ordinal <= order.size())
            bytesDone += db.Tracks[order[ordinal - 1]].Size;
        ++ordinal;
        bar.Show(int(ordinal), bytesDone, ordinal <= order.size() ? db.Tracks[order[ordinal - 1]].Title : QString());
    };
    // Lines the load logged are dropped, so the log printed at the end holds only this export's
    // lines.
    db.ErrorLog.clear();
    const int copied = db.ExportTracks();
    // The bar's final line ends before the counts go to standard output.
    bar.Finish();
    Out({QStringLiteral("Copy tracks: %1/%2").arg(copied).arg(db.Tracks.CheckedCount)});
    if (options.PlaylistFormats != 0)
        Out({QStringLiteral("Playlist files: %1").arg(db.WritePlaylistFiles(options.PlaylistFormats))});
    if (options.Covers) {
        TCoverArt covers(&device);
        Out({QStringLiteral("Album covers: %1").arg(covers.SaveAlbumCovers(db))});
    }
    // The restore runs only when it was asked for and at least one track was copied; both skipped
    // cases count as restored.
    const bool restored = !options.Restore || copied == 0 || RestoreLibrary(db);
    Out({db.ExportCountsLine()});
    PrintLog(db.ErrorLog);
    if (db.PlaylistFilesFailed > 0)
        Err(QStringLiteral("velmora-cli: %1 playlist files could not be written").arg(db.PlaylistFilesFailed));
    // A failed restore gives exit code 6 before track failures are looked at. Then any track whose
    // TransferState is 0, or any unwritten playlist file, gives 4.
    if (!restored)
        return kRestoreFailed;
    for (int i = 0; i < db.Tracks.Count(); ++i)
        if (db.Tracks[i].TransferState == 0)
            return kTrackFailed;
    return db.PlaylistFilesFailed > 0 ? kTrackFailed : kOk;
}

int LoadPhotos(TIpodDevice &device, TIpodPhotoDb &db, const QString &root)
{
    // Unlike LoadMusic there is no fallback for a partly read library: a failed load is exit code
    // 1.
    if (db.LoadPhotoLibrary())
        return kOk;
    Err(QStringLiteral("velmora-cli: cannot read the photo library of %1").arg(root));
    PrintLog(db.ErrorLog.isEmpty() ? device.ErrorLog : db.ErrorLog);
    return kLibraryUnreadable;
}

QString FormatLine(const char *role, const TPhotoInfo &format)
{
    // Fields: role, format id, width x height, block size, file count, and the file name as a
    // seventh field only when the format names one. A 64 by 64 preview shows "64x64".
    return QStringLiteral("%1\t%2\t%3x%4\t%5 bytes\t%6 files%7")
        .arg(QLatin1String(role))
        .arg(format.FormatId)
        .arg(format.Width)
        .arg(format.Height)
        .arg(format.BlockSize)
        .arg(format.FileCount)
        .arg(format.NamedFile ? QStringLiteral("\t") + format.FileName : QString());
}

QJsonObject FormatJson(const TPhotoInfo &format)
{
    QJsonObject object{{QStringLiteral("formatId"), format.FormatId}, {QStringLiteral("width"), format.Width},
                       {QStringLiteral("height"), format.Height},     {QStringLiteral("blockSize"), format.BlockSize},
                       {QStringLiteral("fileCount"), format.FileCount}};
    // The fileName key is there only when the format names a file, as in FormatLine.
    if (format.NamedFile)
        object.insert(QStringLiteral("fileName"), format.FileName);
    return object;
}

int Photos(TIpodDevice &device, const QString &root, bool json)
{
    // The second argument is the flag ExportPhotos takes from --camera; listing does not ask for
    // it.
    TIpodPhotoDb db(&device, false);
    if (const int code = LoadPhotos(device, db, root); code != kOk)
        return code;
    if (json) {
        QJsonArray photos;
        for (int i = 0; i < db.Photos.Count(); ++i) {
            const TPhotoItem &p = db.Photos.GetItem(i);
            // An AlbumIndex of 0 or less gives an empty album name rather than an album lookup.
            const QString album = p.AlbumIndex > 0 ? db.Albums.GetItem(p.AlbumIndex).Name : QString();
            photos.append(QJsonObject{{QStringLiteral("imageId"), qint64(p.ImageId)},
                                      {QStringLiteral("album"), album},
                                      {QStringLiteral("fileNumber"), p.FileNumber},
                                      {QStringLiteral("offset"), qint64(p.Offset)},
                                      {QStringLiteral("size"), qint64(p.Size)},
                                      {QStringLiteral("previewOffset"), qint64(p.PreviewOffset)},
                                      {QStringLiteral("path"), p.Path}});
        }
        PrintJson(QJsonObject{{QStringLiteral("photos"), photos},
                              {QStringLiteral("exportFormat"), FormatJson(db.ExportFormat)},
                              {QStringLiteral("previewFormat"), FormatJson(db.PreviewFormat)}});
        return kOk;
    }
    // Fields: image id, album, export file number, offset, size, preview offset and path. The two
    // format lines come after all pictures, as the photos help text says.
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
    // mkpath also succeeds when the folder already exists.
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
            // A picture that did not decode, a file already there, or a failed PNG write each
            // count as one failure and get a message. With both files of a picture already
            // present, that picture adds two failures.
            if (image.isNull() || QFileInfo::exists(path) || !image.save(path, "PNG")) {
                Err(QStringLiteral("velmora-cli: %1 not written").arg(path));
                ++failed;
                return;
            }
            Out({path});
        };
        // When the device holds full-size files, only the preview is written as PNG, though the
        // export picture was still read above.
        if (!db.HasFullSizeFiles)
            save(exported, base + QStringLiteral(".png"));
        save(preview, base + QStringLiteral("-preview.png"));
    }
    // Prints the device's log only; the photo library's own log is not printed here.
    PrintLog(device.ErrorLog);
    return failed ? kTrackFailed : kOk;
}

// What the device is and holds, one key<TAB>value line each.
int Info(TIpodDevice &device, bool json)
{
    // The load results are not checked, so info still exits 0 when a library cannot be read; its
    // counts are then whatever was read.
    TIpodMusicDb music(&device);
    music.LoadMediaLibrary(true);
    const int tracks = music.Tracks.Count();
    // The master playlist lists every track; it is not counted as a playlist.
    const int playlists = std::max(0, music.Playlists.Count() - 1);
    // The device name may come from the music database (mounted iPods).
    const QString name = device.GetDeviceName();
    TIpodPhotoDb photos(&device, false);
    photos.LoadPhotoLibrary();
    QStringList camera;
    // Only the number of camera-roll entries is reported.
    device.ListCameraRoll(camera);
    const QString kind = device.IsIosDevice ? QStringLiteral("iOS") : QStringLiteral("iPod");
    // The same key is used in the JSON object and in the key<TAB>value lines.
    const QString idKey = device.IsIosDevice ? QStringLiteral("udid") : QStringLiteral("serial");
    if (json) {
        PrintJson(QJsonObject{{QStringLiteral("kind"), kind},
                              {QStringLiteral("name"), name},
                              {idKey, device.DeviceSerial()},
                              {QStringLiteral("tracks"), tracks},
                              {QStringLiteral("playlists"), playlists},
                              {QStringLiteral("pictures"), photos.Photos.Count()},
                              {QStringLiteral("cameraRoll"), int(camera.size())}});
        return kOk;
    }
    Out({QStringLiteral("kind"), kind});
    Out({QStringLiteral("name"), Field(name)});
    Out({idKey, Field(device.DeviceSerial())});
    Out({QStringLiteral("tracks"), QString::number(tracks)});
    Out({QStringLiteral("playlists"), QString::number(playlists)});
    Out({QStringLiteral("pictures"), QString::number(photos.Photos.Count())});
    Out({QStringLiteral("camera roll"), QString::number(camera.size())});
    return kOk;
}

// Set by RunExportPhotos from --to, --albums and --camera.
struct TPhotoExportOptions {
    QString Folder;
    bool Albums = false;
    bool Camera = false;
};

// The pictures at the best quality the device holds, then (--camera) every
// camera-roll photo. Progress on standard error, the counts on standard
// output, then the error log.
int ExportPhotos(TIpodDevice &device, const QString &root, const TPhotoExportOptions &options)
{
    TIpodPhotoDb db(&device, options.Camera);
    if (const int code = LoadPhotos(device, db, root); code != kOk)
        return code;
    // Every camera-roll photo is checked, so ExportCameraRoll takes all of them; with --camera off
    // the list may be empty and the loop does nothing.
    for (int i = 0; i < db.CameraPhotos.Count(); ++i)
        db.CameraPhotos.CheckItem(i);
    QString folder = options.Folder;
    if (!db.PrepareTarget(folder)) {
        Err(QStringLiteral("velmora-cli: ") + QString(folder).replace(u'\r', u'\n'));
        return kTargetRefused;
    }
    db.UseAlbumFolders = options.Albums;
    // Both lists are counted, so the step/total lines written on standard error cover the pictures
    // and the camera roll together.
    const int total = db.Photos.CheckedCount + db.CameraPhotos.CheckedCount;
    int step = 0;
    db.OnProgress = [&](const QString &text) { Err(QStringLiteral("%1/%2  %3").arg(++step).arg(total).arg(text)); };
    db.ErrorLog.clear();
    const int pictures = db.ExportPictures();
    Out({QStringLiteral("Copy pictures: %1/%2").arg(db.Photos.CheckedCount).arg(pictures)});
    // A write that failed for good (a full disk) ends the whole run: the
    // camera roll's export then copies nothing.
    if (options.Camera) {
        const int camera = db.ExportCameraRoll();
        Out({QStringLiteral("Copy camera photos: %1/%2").arg(db.CameraPhotos.CheckedCount).arg(camera)});
    }
    Out({db.ExportCountsLine()});
    PrintLog(db.ErrorLog);
    if (db.ExportResult.Failed > 0)
        Err(QStringLiteral("velmora-cli: %1 pictures could not be copied").arg(db.ExportResult.Failed));
    // Every line of the log names a picture or a file that failed.
    return db.ErrorLog.isEmpty() && db.ExportResult.Failed == 0 ? kOk : kTrackFailed;
}

// ---- The commands ---------------------------------------------------------

QCommandLineOption RootOption()
{
    // The value name DIR makes --device-root take an argument.
    return {QStringLiteral("device-root"),
            QStringLiteral("Folder holding the iPod's files (its mount point). Without it the first connected "
                           "device is read: a mounted iPod, else the first iPhone, iPod touch or iPad."),
            QStringLiteral("DIR")};
}

// The lambdas capture args by reference. OnDevice calls them before it returns, so the parser is
// still alive when they read the --json flag.
int RunInfo(const QCommandLineParser &args)
{
    return OnDevice(args, [&](TIpodDevice &device, const QString &) { return Info(device, WantsJson(args)); });
}

int RunTracks(const QCommandLineParser &args)
{
    return OnDevice(args, [&](TIpodDevice &device, const QString &root) { return Tracks(device, root, WantsJson(args)); });
}

int RunPlaylists(const QCommandLineParser &args)
{
    return OnDevice(args,
                    [&](TIpodDevice &device, const QString &root) { return Playlists(device, root, WantsJson(args)); });
}

// Every check below runs before OnDevice, so a wrong command line exits with 2 without looking for
// a device. RunCommandLine has already made sure --to is not empty; it is made absolute against
// the current folder.
int RunExport(const QCommandLineParser &args)
{
    TExportOptions options;
    bool schemeOk = false;
    options.Folder = QFileInfo(args.value(QStringLiteral("to"))).absoluteFilePath();
    options.Scheme = args.value(QStringLiteral("scheme")).toInt(&schemeOk);
    options.Restore = args.isSet(QStringLiteral("restore"));
    options.Covers = args.isSet(QStringLiteral("covers"));
    // m3u8, xspf, both joined by a comma, or none.
    for (const QString &format : args.value(QStringLiteral("playlists")).split(u',')) {
        if (format == QLatin1String("m3u8"))
            options.PlaylistFormats |= TIpodMusicDb::pfM3u8;
        else if (format == QLatin1String("xspf"))
            options.PlaylistFormats |= TIpodMusicDb::pfXspf;
        else if (format != QLatin1String("none")) {
            Err(QStringLiteral("velmora-cli export: --playlists takes m3u8, xspf, m3u8,xspf or none"));
            return kUsage;
        }
    }
    // toInt fails on a value such as "x", and its result is then 0, so schemeOk must be checked as
    // well as the range.
    if (!schemeOk || options.Scheme < 0 || options.Scheme > 7) {
        Err(QStringLiteral("velmora-cli export: --scheme takes a number from 0 to 7"));
        return kUsage;
    }
    // Covers go into the album folders that only scheme 0 makes.
    if (options.Covers && options.Scheme != 0) {
        Err(QStringLiteral("velmora-cli export: --covers needs the album folders of --scheme 0"));
        return kUsage;
    }
    return OnDevice(args, [&](TIpodDevice &device, const QString &root) { return Export(device, root, options); });
}

int RunPhotos(const QCommandLineParser &args)
{
    return OnDevice(args, [&](TIpodDevice &device, const QString &root) { return Photos(device, root, WantsJson(args)); });
}

int RunThumbs(const QCommandLineParser &args)
{
    // Made absolute against the current folder before the device is opened.
    const QString out = QFileInfo(args.value(QStringLiteral("out"))).absoluteFilePath();
    return OnDevice(args, [&](TIpodDevice &device, const QString &root) { return Thumbs(device, root, out); });
}

int RunExportPhotos(const QCommandLineParser &args)
{
    TPhotoExportOptions options;
    options.Folder = QFileInfo(args.value(QStringLiteral("to"))).absoluteFilePath();
    options.Albums = args.isSet(QStringLiteral("albums"));
    options.Camera = args.isSet(QStringLiteral("camera"));
    // Without --device-root the mounted iPods are searched.
    return OnDevice(args, [&](TIpodDevice &device, const QString &root) { return ExportPhotos(device, root, options); });
}

// One entry in Commands(). Run receives the parser after RunCommandLine has checked that every
// option named in Required has a non-empty value.
struct TCommand {
    QString Name;
    QString Summary; // its line in velmora-cli --help
    QString Details; // what velmora-cli NAME --help says above the options
    QList<QCommandLineOption> Options;
    QStringList Required; // names of options that must be given
    std::function<int(const QCommandLineParser &)> Run;
};

// Built once on the first call and kept for the run. The order of this list is the order in which
// MainHelp lists the commands. The scheme and playlists options carry default values, so their
// values are never empty.
const QList<TCommand> &Commands()
{
    static const QList<TCommand> commands{
        {QStringLiteral("info"), QStringLiteral("what the device is and holds"),
         QStringLiteral("One key<TAB>value line each: kind (iPod or iOS), name, serial (iPod) or udid (iOS),\n"
                        "tracks, playlists, pictures and camera roll (their counts)."),
         {RootOption(), JsonOption()},
         {},
         RunInfo},
        {QStringLiteral("tracks"), QStringLiteral("one tab-separated line per track"),
         QStringLiteral("One tab-separated line per track: title, artist, album, genre, location, size,\n"
                        "duration (ms), rating, play count, kind (music, movie, book, tone, voice memo)."),
         {RootOption(), JsonOption()},
         {},
         RunTracks},
        {QStringLiteral("playlists"), QStringLiteral("one line per playlist"),
         QStringLiteral("One line per playlist: name, smart, plain or voice memos, the member track ids."),
         {RootOption(), JsonOption()},
         {},
         RunPlaylists},
        {QStringLiteral("export"), QStringLiteral("copies every track into a folder"),
         QStringLiteral("Copies every track into --to FOLDER under a naming scheme: one progress line per\n"
                        "track, then the counts and the error log. Exit code 4 when a track or a\n"
                        "playlist file failed, 5 when the folder is refused, 6 when --restore failed."),
         {RootOption(),
          {QStringLiteral("to"), QStringLiteral("The folder to copy into."), QStringLiteral("FOLDER")},
          {QStringLiteral("scheme"),
           QStringLiteral("Naming scheme 0-7 (0 artist/album folders, 1 song name, 2 artist - song, "
                          "3 song - artist, 4 album - artist - song, 5 artist - album - song, "
                          "6 song - album - artist, 7 song - artist - album); default 0."),
           QStringLiteral("N"), QStringLiteral("0")},
          {QStringLiteral("playlists"),
           QStringLiteral("Also save each playlist with copied tracks as a file in the folder Playlists of the "
                          "target: m3u8 (extended M3U, UTF-8), xspf, m3u8,xspf for both, or none; default none."),
           QStringLiteral("FORMAT"), QStringLiteral("none")},
          {QStringLiteral("restore"), QStringLiteral("Add the copied tracks and the playlists to the music "
                                                     "library (MPD, from MPD_HOST / MPD_PORT).")},
          {QStringLiteral("covers"),
           QStringLiteral("Save each album's cover as cover.jpg in its album folder (scheme 0 only); a "
                          "cover.jpg already there is kept.")}},
         {QStringLiteral("to")},
         RunExport},
        {QStringLiteral("photos"), QStringLiteral("one line per picture, then the formats"),
         QStringLiteral("One line per picture: image id, album, export file number, offset and size,\n"
                        "preview offset, full-size path; then the export and preview formats."),
         {RootOption(), JsonOption()},
         {},
         RunPhotos},
        {QStringLiteral("thumbs"), QStringLiteral("decoded pictures as PNG files"),
         QStringLiteral("Writes each picture's decoded export picture as <id>.png and its preview as\n"
                        "<id>-preview.png into --out FOLDER. Files already there are not replaced."),
         {RootOption(), {QStringLiteral("out"), QStringLiteral("The folder to write into."), QStringLiteral("FOLDER")}},
         {QStringLiteral("out")},
         RunThumbs},
        {QStringLiteral("export-photos"), QStringLiteral("writes every picture into a folder"),
         QStringLiteral("Writes every picture into --to FOLDER at the best quality the device holds:\n"
                        "full-size files as they are, otherwise the largest thumbnail as <id>.jpg. One\n"
                        "progress line per picture on standard error, then the counts and the error log.\n"
                        "Files already there are not written again. Exit code 4 when a picture failed, 5\n"
                        "when the folder is refused."),
         {RootOption(),
          {QStringLiteral("to"), QStringLiteral("The folder to write into."), QStringLiteral("FOLDER")},
          {QStringLiteral("albums"), QStringLiteral("One folder per album.")},
          {QStringLiteral("camera"), QStringLiteral("Also copy every camera-roll photo into FOLDER/Camera_Roll.")}},
         {QStringLiteral("to")},
         RunExportPhotos},
    };
    return commands;
}

// ---- The command line ------------------------------------------------------

const QString kTool = QStringLiteral("velmora-cli");

// Help and version text go to standard output in the local 8-bit encoding, unlike Out's UTF-8.
void PrintOut(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

QString MainHelp()
{
    // The command list comes from Commands(); a negative field width pads the name on the right,
    // so "info" is followed by eight spaces before its summary.
    QString text = QStringLiteral("Usage: velmora-cli COMMAND [options]\n\n"
                                  "Reads the libraries of an iPod, iPhone, iPod touch or iPad without a window.\n\nCommands:\n");
    for (const TCommand &command : Commands())
        text += QStringLiteral("  %1%2\n").arg(command.Name, -12).arg(command.Summary);
    // The exit codes listed here repeat TExit.
    text += QStringLiteral("\nOptions:\n"
                           "  -h, --help     Displays help on commandline options.\n"
                           "  -v, --version  Displays version information.\n\n"
                           "'velmora-cli COMMAND --help' lists the options of a command.\n"
                           "Exit codes: 0 done, 1 library unreadable, 2 wrong command line, 3 no device,\n"
                           "4 an item failed, 5 target folder refused, 6 the restore into MPD failed.\n");
    return text;
}

// The parser's help with the command in its usage line.
QString CommandHelp(const TCommand &command, const QCommandLineParser &parser)
{
    // Only the first line, the parser's own usage line, is replaced by one that names the command;
    // the rest, from its newline on, is kept.
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(u'\n');
    return QStringLiteral("Usage: velmora-cli %1 [options]\n").arg(command.Name) + text.mid(lineEnd);
}

int UsageError(const QString &text, const QString &command = QString())
{
    // Two lines on standard error: the message, then a hint. With the command export the hint
    // reads "Try 'velmora-cli export --help'."
    Err(kTool + (command.isEmpty() ? QString() : u' ' + command) + QStringLiteral(": ") + text);
    Err(QStringLiteral("Try 'velmora-cli %1--help'.").arg(command.isEmpty() ? QString() : command + u' '));
    return kUsage;
}

int RunCommandLine(const QStringList &arguments)
{
    // value(1) gives an empty string when there is no argument after the program name, so a bare
    // run is a usage error.
    const QString first = arguments.value(1);
    if (first.isEmpty())
        return UsageError(QStringLiteral("which command? (tracks, playlists, export, ...)"));
    // Help and version are recognised only in first place; after a command name, -h reaches that
    // command's own parser.
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        PrintOut(MainHelp());
        return kOk;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        PrintOut(QStringLiteral("velmora-cli %1\n").arg(QCoreApplication::applicationVersion()));
        return kOk;
    }
    const TCommand *command = nullptr;
    // The loop does not stop at a match, so with two commands of one name the later one would run.
    for (const TCommand &candidate : Commands())
        if (candidate.Name == first)
            command = &candidate;
    // An option given before any command, such as --json, gets its own message, since the command
    // must come first.
    if (!command)
        return UsageError(first.startsWith(u'-') ? QStringLiteral("the command comes first, before %1").arg(first)
                                                 : QStringLiteral("unknown command %1").arg(first));

    QCommandLineParser parser;
    parser.setApplicationDescription(command->Details);
    parser.addOptions(command->Options);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    QStringList rest = arguments;
    // The command name is taken out, so anything left that is not an option comes back as a
    // positional argument and is refused below.
    rest.removeAt(1); // the parser sees the program name, then the options
    // parse returns false on an unknown option or a missing value instead of ending the program,
    // so the error comes out through UsageError with exit code 2.
    if (!parser.parse(rest))
        return UsageError(parser.errorText(), command->Name);
    if (parser.isSet(help)) {
        PrintOut(CommandHelp(*command, parser));
        return kOk;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()),
                          command->Name);
    // An option that is given but empty, such as --to=, fails this check the same way as a missing
    // one.
    for (const QString &name : command->Required)
        if (parser.value(name).isEmpty())
            return UsageError(QStringLiteral("--%1 is needed").arg(name), command->Name);
    return command->Run(parser);
}

} // namespace

int main(int argc, char *argv[])
{
    // QCoreApplication provides the event loop that WaitForIosDevice runs and the arguments that
    // RunCommandLine parses. The version is fixed at build time by VELMORA_VERSION and printed by
    // --version.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // The library's own log lines go to the error log printed on failure.
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false"));
    // arguments() gives the command line as QStrings, with the program name first, as
    // RunCommandLine expects.
    return RunCommandLine(QCoreApplication::arguments());
}
