#include "musicdb.h"

#include "ipoddevice.h"

#include <QLoggingCategory>

namespace velmora {

Q_LOGGING_CATEGORY(lcMusic, "velmora.music")

TIpodMusicDb *CurrentMusicDb = nullptr;

TTrackItem &TTrackList::Add()
{
    FItems.emplace_back();
    return FItems.back();
}

void TTrackList::Clear()
{
    FItems.clear();
    FIdIndex.clear();
    FIndexedCount = 0;
    CheckedCount = 0;
    CheckedSize = 0;
}

void TTrackList::CheckItem(int index)
{
    TTrackItem &item = GetItem(index);
    if (item.Checked)
        return;
    item.Checked = true;
    ++CheckedCount;
    CheckedSize += item.Size;
}

void TTrackList::UncheckItem(int index)
{
    TTrackItem &item = GetItem(index);
    if (!item.Checked)
        return;
    item.Checked = false;
    --CheckedCount;
    CheckedSize -= item.Size;
}

int TTrackList::IndexOfTrackId(qint64 trackId) const
{
    // Built on demand over the items added since the last lookup; the first
    // item with an id wins, as a scan from the start would find it.
    for (; FIndexedCount < Count(); ++FIndexedCount)
        FIdIndex.try_emplace(FItems[size_t(FIndexedCount)].TrackId, FIndexedCount);
    const auto found = FIdIndex.find(trackId);
    return found == FIdIndex.end() ? -1 : found->second;
}

TPlayListItem &TPlayLists::Add()
{
    FItems.emplace_back();
    return FItems.back();
}

TPlayListItem &TPlayLists::Insert(int index)
{
    return *FItems.emplace(FItems.begin() + index);
}

TIpodMusicDb::TIpodMusicDb(TIpodDevice *device) : Device(device) {}

void TIpodMusicDb::AddLog(const QString &text)
{
    ErrorLog += QStringLiteral("\r\n") + text;
    qCInfo(lcMusic).noquote() << text;
}

bool TIpodMusicDb::LoadMediaLibrary(bool preferSqlite)
{
    WantBooksPlist = true;
    WantRingtonesPlist = true;
    bool result = false;

    if (preferSqlite) {
        QString failure;
        try {
            result = LoadSqliteLibrary();
            if (WantBooksPlist)
                ReadBooks(false);
            if (WantRingtonesPlist)
                ReadRingtones();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
            result = false;
        }
        if (!result)
            LogSqliteFailure(failure);
        ReadVoiceMemos();
    }

    if (!result) {
        result = ReadITunesDb();
        if (!result) {
            AddLog(QStringLiteral("iTunesDb, ") + Device->ErrorLog);
            if (!preferSqlite) {
                QString failure;
                try {
                    result = LoadSqliteLibrary();
                } catch (const std::exception &error) {
                    failure = QString::fromUtf8(error.what());
                    result = false;
                }
                if (!result)
                    LogSqliteFailure(failure);
            }
        }
    }

    // A mounted iPod's display name is the name of its master playlist.
    if (result && !Device->IsIosDevice && Playlists.Count() > 0)
        Device->SetDeviceName(Playlists.GetItem(0).Name);
    return result;
}

void TIpodMusicDb::LogSqliteFailure(const QString &failure)
{
    // The device's own lines (files missing or not copied) travel with the
    // source word; a database fault adds SQLite's reason on a line of its own.
    AddLog(QStringLiteral("itdb, ") + Device->ErrorLog);
    if (!failure.isEmpty())
        AddLog(QStringLiteral("itdb: ") + failure);
}

namespace {
// Writes value in decimal at out, at least minDigits digits; returns the end.
char16_t *PutDecimal(char16_t *out, quint32 value, int minDigits)
{
    char16_t digits[10];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n < minDigits)
        digits[n++] = u'0';
    while (n)
        *out++ = digits[--n];
    return out;
}
} // namespace

QString TIpodMusicDb::FormatDuration(quint32 ms)
{
    // Formatted by hand: a library of 100,000 tracks makes as many texts.
    const quint32 seconds = ms / 1000;
    const quint32 minutes = seconds / 60;
    char16_t text[24];
    char16_t *end = text;
    if (minutes <= 59) {
        end = PutDecimal(end, minutes, 1);
    } else {
        end = PutDecimal(end, minutes / 60, 1);
        *end++ = u':';
        end = PutDecimal(end, minutes % 60, 2);
    }
    *end++ = u':';
    end = PutDecimal(end, seconds % 60, 2);
    return QString(reinterpret_cast<const QChar *>(text), end - text);
}

namespace {
TMediaKind KindOfExtensionView(QStringView extension)
{
    static const struct {
        const char *extension;
        TMediaKind kind;
    } kKinds[] = {{".mp3", mkMusic}, {".m4a", mkMusic}, {".mp4", mkMovie}, {".m4v", mkMovie},
                  {".mov", mkMovie}, {".epub", mkBook}, {".pdf", mkBook},  {".m4r", mkTone}};
    for (const auto &entry : kKinds)
        if (extension.compare(QLatin1String(entry.extension), Qt::CaseInsensitive) == 0)
            return entry.kind;
    return mkMusic;
}
} // namespace

TMediaKind TIpodMusicDb::KindOfExtension(const QString &extension)
{
    return KindOfExtensionView(extension);
}

TMediaKind TIpodMusicDb::KindOfLocation(const QString &location)
{
    // Looked at in place: every track of a library asks.
    return KindOfExtensionView(TIpodDevice::ExtensionViewOf(location));
}

QString TIpodMusicDb::FormatSizeText(qint64 bytes)
{
    return TIpodDevice::FormatSize(bytes);
}

} // namespace velmora
