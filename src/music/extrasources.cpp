// Media an iOS device does not always list in its music database: ringtones
// and books, described by property lists the device layer hands over as XML
// text, and voice recordings, which are plain files.
#include "musicdb.h"

#include "ipoddevice.h"

#include <QFile>

#include <pugixml.hpp>

#include <vector>

namespace velmora {

namespace {

// Where each kind lives on the device.
const QString kRingtonesFolder = QStringLiteral("/iTunes_Control/Ringtones/");
const QString kBooksFolder = QStringLiteral("Books/");
const QString kIosRecordingsFolder = QStringLiteral("Recordings/");
const QString kDriveRecordingsFolder = QStringLiteral("Recordings\\");
const QString kRingtoneExtension = QStringLiteral(".m4r");

// Ringtones are listed with a fixed length, whatever their real one.
constexpr qint32 kRingtoneDurationMs = 30000;
const QString kRingtoneTimeText = QStringLiteral("0:30");
const QString kVoiceMemoAlbum = QStringLiteral("Voice memo");
const QString kVoiceMemoGenre = QStringLiteral("m4a");

// Keys of the property lists.
constexpr const char *kRingtonesKey = "Ringtones";
constexpr const char *kBooksKey = "Books";
constexpr const char *kNameKey = "Name";
constexpr const char *kAlbumKey = "Album";
constexpr const char *kArtistKey = "Artist";
constexpr const char *kGenreKey = "Genre";
constexpr const char *kPathKey = "Path";

// A book entry is a dictionary of key and value pairs; two children make one
// pair only, too little to be a book.
constexpr size_t kMinBookChildren = 3;

// The element children of a node in document order. A property list in XML
// is a tree of elements; whitespace, comments and declarations between them
// are not nodes here.
std::vector<pugi::xml_node> Children(const pugi::xml_node &node)
{
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element)
            children.push_back(child);
    return children;
}

QString ValueOf(const pugi::xml_node &node)
{
    return QString::fromUtf8(node.child_value());
}

// Keys compare without regard to the case of the letters a to z.
bool IsKey(const pugi::xml_node &node, const char *key)
{
    const char *value = node.child_value();
    for (; *value && *key; ++value, ++key) {
        const char a = (*value >= 'A' && *value <= 'Z') ? char(*value - 'A' + 'a') : *value;
        const char b = (*key >= 'A' && *key <= 'Z') ? char(*key - 'A' + 'a') : *key;
        if (a != b)
            return false;
    }
    return *value == *key;
}

// The value node after the first child (up to the last but one) that reads
// key; an empty node when there is none.
pugi::xml_node ValueAfterKey(const std::vector<pugi::xml_node> &children, const char *key)
{
    for (size_t i = 0; i + 1 < children.size(); ++i)
        if (IsKey(children[i], key))
            return children[i + 1];
    return {};
}

// The top dictionary of a loaded property list, or an empty node when the
// list has no root child or fewer than two entries.
std::vector<pugi::xml_node> TopDictionary(const pugi::xml_document &document)
{
    const pugi::xml_node root = document.document_element();
    const std::vector<pugi::xml_node> rootChildren = Children(root);
    if (rootChildren.empty())
        return {};
    std::vector<pugi::xml_node> top = Children(rootChildren.front());
    if (top.size() < 2)
        return {};
    return top;
}

bool LoadList(pugi::xml_document &document, const QString &xmlFile)
{
    // Parsed from a buffer: the path is ours, and a file name of any
    // characters reads the same. No entities are expanded and no external
    // document is fetched.
    QFile file(xmlFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return bool(document.load_buffer(bytes.constData(), size_t(bytes.size())));
}

} // namespace

void TIpodMusicDb::ReadRingtones()
{
    const QString file = Device->FetchRingtonesPlist();
    if (file.isEmpty())
        return;
    ReadRingtonesList(file);
    if (Device->IsIosDevice)
        QFile::remove(file);
}

void TIpodMusicDb::ReadRingtonesList(const QString &xmlFile)
{
    try {
        pugi::xml_document document;
        if (!LoadList(document, xmlFile))
            return;
        const std::vector<pugi::xml_node> top = TopDictionary(document);
        const pugi::xml_node ringtones = ValueAfterKey(top, kRingtonesKey);
        if (!ringtones)
            return;
        // Pairs of a file name and a dictionary of the ringtone's properties.
        const std::vector<pugi::xml_node> entries = Children(ringtones);
        for (size_t i = 0; i + 1 < entries.size(); i += 2) {
            const QString name = ValueOf(entries[i]);
            if (TIpodDevice::ExtensionOf(name).compare(kRingtoneExtension, Qt::CaseInsensitive) != 0)
                continue;
            TTrackItem &track = Tracks.Add();
            track.Location = kRingtonesFolder + name;
            track.DurationMs = kRingtoneDurationMs;
            track.TimeText = kRingtoneTimeText;
            track.Kind = mkTone;
            const std::vector<pugi::xml_node> properties = Children(entries[i + 1]);
            int hits = 0;
            for (size_t j = 0; j + 1 < properties.size() && hits < 4; ++j) {
                QString *field = nullptr;
                if (IsKey(properties[j], kNameKey))
                    field = &track.Title;
                else if (IsKey(properties[j], kAlbumKey))
                    field = &track.Album;
                else if (IsKey(properties[j], kArtistKey))
                    field = &track.Artist;
                else if (IsKey(properties[j], kGenreKey))
                    field = &track.Genre;
                if (field) {
                    *field = ValueOf(properties[j + 1]);
                    ++hits;
                }
            }
            CountExtraItem(track);
        }
    } catch (const std::exception &) {
        // A list that cannot be read ends here; what was added stays.
    }
}

void TIpodMusicDb::ReadBooks(bool purchased)
{
    const QString file = Device->FetchBooksPlist(purchased);
    if (file.isEmpty())
        return;
    ReadBooksList(file);
    if (Device->IsIosDevice)
        QFile::remove(file);
}

void TIpodMusicDb::ReadBooksList(const QString &xmlFile)
{
    try {
        pugi::xml_document document;
        if (!LoadList(document, xmlFile))
            return;
        const std::vector<pugi::xml_node> top = TopDictionary(document);
        const pugi::xml_node books = ValueAfterKey(top, kBooksKey);
        if (!books)
            return;
        for (const pugi::xml_node &book : Children(books)) {
            const std::vector<pugi::xml_node> properties = Children(book);
            if (properties.size() < kMinBookChildren)
                continue;
            TTrackItem &track = Tracks.Add();
            track.Kind = mkBook;
            int hits = 0;
            for (size_t j = 0; j + 1 < properties.size() && hits < 3; ++j) {
                if (IsKey(properties[j], kNameKey)) {
                    track.Title = ValueOf(properties[j + 1]);
                    ++hits;
                } else if (IsKey(properties[j], kPathKey)) {
                    track.Location = kBooksFolder + ValueOf(properties[j + 1]);
                    ++hits;
                } else if (IsKey(properties[j], kArtistKey)) {
                    track.Artist = ValueOf(properties[j + 1]);
                    ++hits;
                }
            }
            CountExtraItem(track);
        }
    } catch (const std::exception &) {
        // A list that cannot be read ends here; what was added stays.
    }
}

QString TIpodMusicDb::VoiceMemoTitle(const QString &name)
{
    // The file name up to its first dot: "Memo 2.3.m4a" is "Memo 2". A name
    // without a dot is its own title.
    const qsizetype dot = name.indexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

int TIpodMusicDb::ReadVoiceMemos()
{
    QStringList names;
    const int count = Device->ListRecordings(names);
    const QString &folder = Device->IsIosDevice ? kIosRecordingsFolder : kDriveRecordingsFolder;
    for (const QString &name : names) {
        TTrackItem &track = Tracks.Add();
        track.Title = VoiceMemoTitle(name);
        track.Album = kVoiceMemoAlbum;
        track.Genre = kVoiceMemoGenre;
        track.Location = folder + name;
        track.Kind = mkVoiceMemo;
        CountExtraItem(track);
    }
    return count;
}

void TIpodMusicDb::CountExtraItem(TTrackItem &track)
{
    // The lists give no sizes; the device does, so the list, the checked
    // total and the free-space check see the real bytes.
    if (!track.Location.isEmpty())
        track.Size = Device->DeviceItemSize(track.Location);
    if (track.Size > 0)
        track.SizeText = FormatSizeText(track.Size);
    TotalSize += track.Size;
    ++Tracks.CheckedCount;
    Tracks.CheckedSize += track.Size;
}

} // namespace velmora
