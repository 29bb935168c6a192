// Export of the checked tracks into a local folder under one of eight
// naming schemes, and the target-folder operations around it.
#include "musicdb.h"

#include "ipoddevice.h"
#include "libraryhost.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <zip.h>

namespace velmora {

namespace {

const QString kArtistSuffix = QStringLiteral(" Artist");
const QString kAlbumSuffix = QStringLiteral(" Album");
const QString kNameSuffix = QStringLiteral(" Name");
const QString kUnknown = QStringLiteral("Unknown");
const QString kPartSeparator = QStringLiteral(" - ");

// A part longer than this is cut before it is cleaned.
constexpr int kMaxPartLength = 41;
// After this many failed tracks the log takes no more lines.
constexpr int kMaxErrorLines = 40;
// Linux file systems take names of at most 255 bytes. A name is kept short
// enough for the extension and a number the copy may add.
constexpr int kMaxNameBytes = 255;
constexpr int kNumberReserve = 7;
// What the device layer returns for an I/O error; worth one retry (a
// device that was busy for a moment).
constexpr int kRetryCode = EIO;

const QString kFolderNotCreated = QStringLiteral(" Program cannot create folder: ");

bool IsUnsafeCharacter(QChar c)
{
    // Control characters have no place in a file name: a NUL would end it
    // where the system reads it, a line break splits a playlist entry.
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
        return true;
    switch (c.unicode()) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|':
        return true;
    default:
        return false;
    }
}

// Cuts text to at most maxBytes of UTF-8, never inside a character.
QString CutToUtf8Bytes(const QString &text, int maxBytes)
{
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t code = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
            ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
            : text.at(i).unicode();
        const int width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += code >= 0x10000 ? 2 : 1;
    }
    return text.left(i);
}

} // namespace

QString TIpodMusicDb::SafeNamePart(const QString &value, const QString &suffix)
{
    QString part;
    if (value.size() > kMaxPartLength) {
        // A cut between the two halves of a character would leave half of it.
        int cut = kMaxPartLength;
        if (value.at(cut - 1).isHighSurrogate())
            --cut;
        part = value.left(cut).trimmed();
    } else {
        part = value.trimmed();
        if (value.isEmpty())
            return kUnknown + suffix;
    }
    for (QChar &c : part)
        if (IsUnsafeCharacter(c))
            c = u'_';
    // "." and ".." name the folder itself and its parent; as a folder of
    // scheme 0 they would lead out of the target folder.
    if (!part.isEmpty() && part.count(u'.') == part.size())
        part.fill(u'_');
    return part;
}

QString TIpodMusicDb::BuildTargetName(int index, int scheme)
{
    const TTrackItem &track = Tracks[index];
    const QString artist = SafeNamePart(track.Artist, kArtistSuffix);
    const QString album = SafeNamePart(track.Album, kAlbumSuffix);
    const QString title = SafeNamePart(track.Title, kNameSuffix);
    QString folder = TargetFolder;
    QString name;
    switch (scheme) {
    case 0:
        folder = TargetFolder + artist + u'/' + album + u'/';
        if (!QDir().mkpath(folder)) {
            AddLog(QStringLiteral("[X] Copy stopped at: ") + track.Title + QStringLiteral("\r\n") + kFolderNotCreated
                   + folder.chopped(1));
            return {};
        }
        name = title;
        break;
    case 2: name = artist + kPartSeparator + title; break;
    case 3: name = title + kPartSeparator + artist; break;
    case 4: name = album + kPartSeparator + artist + kPartSeparator + title; break;
    case 5: name = artist + kPartSeparator + album + kPartSeparator + title; break;
    case 6: name = title + kPartSeparator + album + kPartSeparator + artist; break;
    case 7: name = title + kPartSeparator + artist + kPartSeparator + album; break;
    default: name = title; break;
    }
    // Three parts of 41 CJK characters run to 375 bytes: keep the file name,
    // with its extension and a number, within what the file system takes.
    const int extensionBytes = int(TIpodDevice::ExtensionOf(track.Location).toUtf8().size());
    const QString cut = CutToUtf8Bytes(name, kMaxNameBytes - extensionBytes - kNumberReserve);
    if (cut.size() != name.size())
        name = cut.trimmed();
    if (name.isEmpty())
        name = kUnknown + kNameSuffix;
    return folder + name;
}

QString TIpodMusicDb::BookExtension(const QString &location)
{
    const QString extension = TIpodDevice::ExtensionOf(location);
    return extension.isEmpty() ? QStringLiteral(".epub") : extension;
}

bool TIpodMusicDb::PackBookFolder(const QString &folder, const QString &base, const QString &extension)
{
    const QString zipPath = base + QStringLiteral(".zip");
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        AddLog(QStringLiteral("[X] Cannot create ") + zipPath);
        return true;
    }
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    bool ok = true;
    for (const QString &file : files) {
        const QByteArray entry = root.relativeFilePath(file).toUtf8();
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(file).constData(), 0, -1);
        const zip_int64_t index = source ? zip_file_add(archive, entry.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
    }
    // zip_close writes the archive and frees it; after a failure it is
    // discarded without writing.
    if (!ok)
        zip_discard(archive);
    if (!ok || zip_close(archive) != 0) {
        if (ok)
            zip_discard(archive);
        QFile::remove(zipPath);
        AddLog(QStringLiteral("[X] Cannot pack ") + folder);
        return true;
    }

    const qint64 zipSize = TIpodDevice::LocalFileSize(zipPath);
    QString candidate = base + extension;
    bool duplicate = false;
    for (int n = 1; QFileInfo::exists(candidate); ++n) {
        const qint64 existing = TIpodDevice::LocalFileSize(candidate);
        if (existing != 0 && existing == zipSize) {
            QFile::remove(zipPath); // the book is already there
            duplicate = true;
            break;
        }
        candidate = base + u'_' + QString::number(n) + extension;
    }
    if (!duplicate)
        QFile::rename(zipPath, candidate);

    // The unpacked copy goes to the trash, and only when it lies inside the
    // target folder.
    if (QFileInfo(folder).isDir() && folder.startsWith(TargetFolder, Qt::CaseSensitive))
        QFile::moveToTrash(QDir::cleanPath(folder));
    return true;
}

int TIpodMusicDb::ExportTracks()
{
    StopRequested = false;
    // The library object lives across transfers: what the playlist files
    // and the restore of the one before reported is not this one's.
    ExportCounts = TExportCounts();
    PlaylistFilesFailed = 0;
    RestoreResult = TRestoreResult();
    const QString suffix = u'/' + QString::number(Tracks.CheckedCount) + QStringLiteral("  ");
    int copied = 0, errors = 0, ordinal = 0;
    for (int i = 0; i < Tracks.Count() && !StopRequested; ++i) {
        TTrackItem &track = Tracks[i];
        if (!track.Checked)
            continue;
        ++ordinal;
        if (OnProgress)
            OnProgress(QString::number(ordinal) + suffix + track.Title);
        track.LocalPath.clear();

        int code;
        QString name;
        bool found = false;
        if (track.Kind == mkBook) {
            SetTransferState(track, 2);
            name = BuildTargetName(i, 1);
            bool isFolder = false;
            code = Device->CopyMediaItem(track.Location, name, isFolder, qint64(quint32(track.Size)));
            if (isFolder && code == 0 && !name.isEmpty())
                PackBookFolder(name, name.endsWith(u'/') ? name.chopped(1) : name, BookExtension(track.Location));
        } else {
            SetTransferState(track, 1);
            name = BuildTargetName(i, NamingScheme);
            if (name.isEmpty()) {
                SetTransferState(track, 0);
                continue;
            }
            auto copy = [&] {
                const qint64 size = qint64(quint32(track.Size));
                return CopyTrackFile ? CopyTrackFile(track.Location, name, size)
                                     : Device->CopyFileUnique(track.Location, name, size, &found);
            };
            code = copy();
            if (code == kRetryCode) {
                name = BuildTargetName(i, NamingScheme);
                if (Pause)
                    Pause(RetryPauseMs);
                else
                    QThread::msleep(ulong(RetryPauseMs));
                code = name.isEmpty() ? kRetryCode : copy();
            }
        }

        if (code == 0) {
            track.LocalPath = name;
            ++copied;
            ++(found ? ExportCounts.AlreadyThere : ExportCounts.Copied);
        } else {
            SetTransferState(track, 0);
            ++errors;
            ++ExportCounts.Failed;
            if (errors <= kMaxErrorLines)
                AddLog(track.Title + QStringLiteral(": Err ") + QString::number(code));
        }
    }
    return copied;
}

QString TIpodMusicDb::ExportCountsLine() const
{
    QString line = QStringLiteral("Copied: %1, already there: %2, failed: %3")
                       .arg(ExportCounts.Copied)
                       .arg(ExportCounts.AlreadyThere)
                       .arg(ExportCounts.Failed);
    if (RestoreResult.Ran) {
        line += QStringLiteral(", added to %1: %2").arg(LibraryName()).arg(RestoreResult.Added);
        if (RestoreResult.Present > 0)
            line += QStringLiteral(", in %1 already: %2").arg(LibraryName()).arg(RestoreResult.Present);
        if (RestoreResult.Stopped)
            line += QStringLiteral(", the restore was stopped");
    }
    return line;
}

bool TIpodMusicDb::PrepareTarget(QString &folder)
{
    if (!Device->CheckDestination(folder, Tracks.CheckedSize))
        return false;
    TargetFolder = folder;
    return true;
}

QString TIpodMusicDb::DefaultMusicFolder()
{
    // The user's XDG music folder itself, no iTunes subfolders: it is also
    // MPD's default music folder, so restored tracks are found there.
    return TIpodDevice::DefaultTargetFolder(false);
}

} // namespace velmora
