// The device's playlists as files beside an export: extended M3U in UTF-8
// and XSPF, each entry a file this export wrote or found already copied,
// named relative to the playlist file so the folder can move as a whole.
#include "musicdb.h"

#include "filecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

const QString kPlaylistSuffix = QStringLiteral(" Playlist");
// The same limit as a track's copy: a playlist name taken a thousand times
// is a sign of something wrong, not a reason to go on numbering.
constexpr int kMaxNumber = 999;

struct TEntry {
    QString RelativePath; // from the Playlists folder, with '/'
    const TTrackItem *Track;
};

// Text an XML 1.0 file can carry: control characters other than tab and
// line breaks, lone surrogates and the two non-characters U+FFFE / U+FFFF
// are not allowed even as references, so they become blanks.
QString XmlText(const QString &text)
{
    QString result = text;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.isSurrogate()
            || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            result[i] = u' ';
    }
    return result;
}

// An M3U line ends at a line break; inside a title it becomes a blank.
QString OneLine(QString text)
{
    for (QChar &c : text)
        if (c == u'\n' || c == u'\r')
            c = u' ';
    return text;
}

QByteArray M3u8(const QString &name, const std::vector<TEntry> &entries)
{
    QString text = QStringLiteral("#EXTM3U\n#PLAYLIST:") + OneLine(name) + u'\n';
    for (const TEntry &entry : entries) {
        if (entry.RelativePath.contains(u'\n') || entry.RelativePath.contains(u'\r'))
            continue;
        const TTrackItem &track = *entry.Track;
        const int seconds = track.DurationMs > 0 ? (track.DurationMs + 500) / 1000 : -1;
        const QString label = track.Artist.isEmpty() ? track.Title : track.Artist + QStringLiteral(" - ") + track.Title;
        text += QStringLiteral("#EXTINF:") + QString::number(seconds) + u',' + OneLine(label) + u'\n';
        text += entry.RelativePath + u'\n';
    }
    return text.toUtf8();
}

QByteArray Xspf(const QString &name, const std::vector<TEntry> &entries)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("playlist"));
    xml.writeDefaultNamespace(QStringLiteral("http://xspf.org/ns/0/"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1"));
    xml.writeTextElement(QStringLiteral("title"), XmlText(name));
    xml.writeStartElement(QStringLiteral("trackList"));
    for (const TEntry &entry : entries) {
        const TTrackItem &track = *entry.Track;
        xml.writeStartElement(QStringLiteral("track"));
        // A location is a URI reference, resolved against the playlist's own
        // address: every byte but the unreserved ones and '/' is escaped.
        xml.writeTextElement(QStringLiteral("location"),
                             QString::fromLatin1(QUrl::toPercentEncoding(entry.RelativePath, "/")));
        if (!track.Title.isEmpty())
            xml.writeTextElement(QStringLiteral("title"), XmlText(track.Title));
        if (!track.Artist.isEmpty())
            xml.writeTextElement(QStringLiteral("creator"), XmlText(track.Artist));
        if (!track.Album.isEmpty())
            xml.writeTextElement(QStringLiteral("album"), XmlText(track.Album));
        if (track.DurationMs > 0)
            xml.writeTextElement(QStringLiteral("duration"), QString::number(track.DurationMs));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool SameContent(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.size() == bytes.size() && file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
}

// Writes bytes under base + extension, never over another file: a file of
// that name with the same content is this playlist written by an earlier
// run and stays; one with other content keeps its name and the new file is
// numbered. The bytes reach their name only complete, through the same
// no-replace write as every copy, so a file that appears under the name
// while the playlist is written (another program, a second transfer) is
// left alone and the playlist takes the next number. Returns the path, or
// an empty text with the reason in error.
QString WriteNewFile(const QString &base, const QString &extension, const QByteArray &bytes, QString &error)
{
    for (int n = 0; n <= kMaxNumber; ++n) {
        const QString candidate = n == 0 ? base + extension : base + u'_' + QString::number(n) + extension;
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) {
            if (SameContent(candidate, bytes))
                return candidate;
            continue;
        }
        const int code = WriteFileNoReplace(candidate, bytes);
        if (code == 0)
            return candidate;
        if (code != EEXIST) {
            error = QString::fromLocal8Bit(std::strerror(code));
            return {};
        }
    }
    error = QStringLiteral("too many files of that name");
    return {};
}

} // namespace

QString TIpodMusicDb::PlaylistFolder() const
{
    return TargetFolder + QStringLiteral("Playlists/");
}

int TIpodMusicDb::WritePlaylistFiles(quint8 formats)
{
    formats &= pfM3u8 | pfXspf;
    PlaylistFilesFailed = 0;
    if (formats == 0 || TargetFolder.isEmpty())
        return 0;
    const QString folder = PlaylistFolder();
    const QDir dir(folder);
    int written = 0;
    bool folderMade = false;
    // Item 0 is the device's whole library, not a playlist of the user's.
    for (int p = 1; p < Playlists.Count() && !StopRequested; ++p) {
        const TPlayListItem &playlist = Playlists.GetItem(p);
        if (playlist.Smart)
            continue;
        std::vector<int> members;
        if (playlist.VoiceMemos) {
            for (int i = 0; i < Tracks.Count(); ++i)
                if (Tracks[i].Kind == mkVoiceMemo)
                    members.push_back(i);
        } else {
            for (qint64 id : playlist.TrackIds)
                if (const int index = Tracks.IndexOfTrackId(id); index >= 0)
                    members.push_back(index);
        }
        std::vector<TEntry> entries;
        for (int index : members) {
            const TTrackItem &track = Tracks[index];
            // Copied by this export or found there already; a failed copy, an
            // unticked track or a book folder packed away has no file here.
            if (!track.Checked || track.TransferState == 0 || track.LocalPath.isEmpty()
                || !QFileInfo(track.LocalPath).isFile())
                continue;
            entries.push_back({dir.relativeFilePath(track.LocalPath), &track});
        }
        if (entries.empty())
            continue;
        if (!folderMade && !QDir().mkpath(folder)) {
            AddLog(QStringLiteral("[X] Program cannot create folder: ") + folder.chopped(1));
            ++PlaylistFilesFailed;
            return written;
        }
        folderMade = true;
        const QString base = folder + SafeNamePart(playlist.Name, kPlaylistSuffix);
        for (const quint8 format : {quint8(pfM3u8), quint8(pfXspf)}) {
            if (!(formats & format))
                continue;
            QString error;
            const bool m3u = format == pfM3u8;
            if (m3u) {
                // An M3U entry is one line: a file name with a line break
                // cannot be written there (XSPF escapes it).
                for (const TEntry &entry : entries)
                    if (entry.RelativePath.contains(u'\n') || entry.RelativePath.contains(u'\r'))
                        AddLog(QStringLiteral("Playlist ") + playlist.Name + QStringLiteral(": ") + entry.RelativePath
                               + QStringLiteral(" has a line break in its name and is left out of the M3U8 file"));
            }
            const QString path = WriteNewFile(base, m3u ? QStringLiteral(".m3u8") : QStringLiteral(".xspf"),
                                              m3u ? M3u8(playlist.Name, entries) : Xspf(playlist.Name, entries), error);
            if (path.isEmpty()) {
                AddLog(QStringLiteral("[X] Cannot save playlist ") + playlist.Name + QStringLiteral(": ") + error);
                ++PlaylistFilesFailed;
            } else
                ++written;
        }
    }
    return written;
}

} // namespace velmora
