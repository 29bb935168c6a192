#include "sampledevice.h"

#include "itunesdbwriter.h"
#include "mp3writer.h"
#include "photodbwriter.h"

#include <QImage>
#include <QPainter>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace velmora::sample {

using fixtures::TDbPlaylist;
using fixtures::TDbTrack;
using fixtures::TITunesDbWriter;

namespace {

// An MPEG-4 file type box and a free box: enough for a file manager to name
// the type; the sample's videos are not meant to play.
QByteArray Mp4Stub(int extra)
{
    QByteArray file("\0\0\0\x18" "ftypM4V \0\0\0\x01" "M4V mp42", 24);
    QByteArray freeBox(8 + extra, '\0');
    const quint32 length = quint32(freeBox.size());
    freeBox[0] = char(length >> 24);
    freeBox[1] = char(length >> 16);
    freeBox[2] = char(length >> 8);
    freeBox[3] = char(length);
    freeBox.replace(4, 4, "free");
    return file + freeBox;
}

bool Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct TAlbum {
    const char *artist;
    const char *album;
    const char *genre;
};

const TAlbum kAlbums[] = {
    {"AC/DC", "Back in Black", "Rock"},
    {"Beyoncé", "Lemonade", "R&B"},
    {"Sigur Rós", "( )", "Post-rock"},
    {"坂本龍一", "音楽図鑑", "Electronic"},
    {"Motörhead", "Ace of Spades", "Metal"},
    {"Guns N' Roses", "Appetite for Destruction", "Rock"},
    {"Ludwig van Beethoven", "Symphonies 5 & 7", "Classical"},
    {"Stromae", "Racine carrée", "Pop"},
    {"BTS", "맵 오브 더 솔 : 7", "K-Pop"},
    {"Fairuz", "فيروز", "Arabic"},
    {"Various Artists", "Ça plane pour moi: Hits?", "Pop"},
    {"", "", ""}, // a track without tags
};

const char *const kWords[] = {"Night", "Drive", "Blue", "Echo", "River", "Paper", "Gold", "Silent",
                              "Fire", "Moon", "Glass", "Heart", "Rain", "Wild", "Summer", "Ghost"};

// Titles that test the naming of exported files.
const char *const kAwkwardTitles[] = {
    "AC/DC: Live?", "What*Is<This>|\"Quoted\"", "..", ".", "...And Justice for All", "  Blank edges  ",
    "夜に駆ける", "🎸 Riff & Roll 🎶", "Nul\\Back\\Slash",
    "Über-Länge mit Umlauten und sehr langen Wörtern, die gar nicht mehr aufhören wollen und weiter gehen bis der Name zu lang ist"};

// A picture of soft colours and a few shapes, different for each seed.
QImage SamplePicture(int seed, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QColor top = QColor::fromHsv((seed * 47) % 360, 120, 240);
    const QColor bottom = QColor::fromHsv((seed * 47 + 120) % 360, 200, 120);
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / std::max(1, height - 1);
        const QRgb row = qRgb(int(top.red() * (1 - t) + bottom.red() * t), int(top.green() * (1 - t) + bottom.green() * t),
                              int(top.blue() * (1 - t) + bottom.blue() * t));
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, row);
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 120));
    p.drawEllipse(QPointF(width * (0.25 + 0.1 * (seed % 5)), height * 0.3), height * 0.15, height * 0.15);
    p.setBrush(QColor(30, 60, 40, 200));
    p.drawRect(QRectF(0, height * 0.75, width, height * 0.25));
    return image;
}

// Photos as an iPod video keeps them: each picture as a 720 x 480
// interlaced block (format 1019) and a 100 x 100 preview (format 1028).
bool WriteSamplePhotos(const QString &root)
{
    constexpr int kPictures = 6;
    fixtures::TPhotoDbWriter writer;
    QByteArray large, small;
    for (int i = 0; i < kPictures; ++i) {
        const QImage picture = SamplePicture(i, 720, 480);
        fixtures::TDbImage image;
        image.Id = quint32(100 + i);
        image.Refs = {{1019, QStringLiteral(":Thumbs:F1019_1.ithmb"), quint32(large.size()), 691200, 720, 480},
                      {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(small.size()), 20000, 100, 100}};
        large += fixtures::InterlacedUyvyBlock(picture);
        small += fixtures::Rgb565Block(picture.scaled(100, 100, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                           .copy(0, 0, 100, 100));
        writer.Images << image;
    }
    writer.Albums = {{QStringLiteral("Photo Library"), {100, 101, 102, 103, 104, 105}},
                     {QStringLiteral("Summer ☀"), {100, 102, 104}},
                     {QStringLiteral("Family"), {101, 105}}};
    return Write(root + QStringLiteral("/Photos/Photo Database"), writer.Build())
        && Write(root + QStringLiteral("/Photos/Thumbs/F1019_1.ithmb"), large)
        && Write(root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb"), small);
}

} // namespace

QString WriteSampleDevice(const QString &root, int trackCount, bool compressed)
{
    QRandomGenerator random(20261213); // the same sample every time
    TITunesDbWriter writer;
    const QString music = root + QStringLiteral("/iPod_Control/Music");
    QDir().mkpath(root + QStringLiteral("/iPod_Control/iTunes"));

    const int awkward = int(std::size(kAwkwardTitles));
    for (int i = 0; i < trackCount; ++i) {
        const bool video = i % 37 == 36;
        const TAlbum &album = kAlbums[i % std::size(kAlbums)];
        TDbTrack track;
        track.Id = quint32(1000 + i);
        track.Title = i < awkward ? QString::fromUtf8(kAwkwardTitles[i])
                                  : QStringLiteral("%1 %2").arg(QString::fromUtf8(kWords[random.bounded(16)]),
                                                                QString::fromUtf8(kWords[random.bounded(16)]));
        track.Artist = QString::fromUtf8(album.artist);
        track.Album = QString::fromUtf8(album.album);
        track.Genre = QString::fromUtf8(album.genre);
        const QString folder = QStringLiteral("F%1").arg(i % 20, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("S%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(video ? ".m4v" : ".mp3");
        track.Location = QStringLiteral(":iPod_Control:Music:%1:%2").arg(folder, name);
        const QByteArray bytes = video ? Mp4Stub(2000 + i)
                                       : fixtures::SilentMp3(20 + int(random.bounded(40)), track.Title, track.Artist, track.Album);
        if (!Write(music + u'/' + folder + u'/' + name, bytes))
            return QStringLiteral("cannot write %1").arg(music + u'/' + folder + u'/' + name);
        track.Size = quint32(bytes.size());
        track.DurationMs = video ? 1000u * (600 + random.bounded(3000)) : 1000u * (120 + random.bounded(300));
        track.Rating = quint8(20 * random.bounded(6));
        track.PlayCount = random.bounded(50);
        writer.Tracks << track;
    }

    TDbPlaylist master;
    master.Name = QStringLiteral("Velmora Sample iPod");
    for (const TDbTrack &track : writer.Tracks)
        master.TrackIds << track.Id;
    TDbPlaylist favourites;
    favourites.Name = QStringLiteral("Favourites ★");
    for (int i = 0; i < trackCount; i += 7)
        favourites.TrackIds << writer.Tracks[i].Id;
    TDbPlaylist roadTrip;
    roadTrip.Name = QStringLiteral("Road Trip: Part 1/2");
    for (int i = trackCount - 1; i >= 0; i -= 11)
        roadTrip.TrackIds << writer.Tracks[i].Id;
    TDbPlaylist topRated;
    topRated.Name = QStringLiteral("Top Rated");
    topRated.Smart = true;
    for (const TDbTrack &track : writer.Tracks)
        if (track.Rating >= 80)
            topRated.TrackIds << track.Id;
    TDbPlaylist empty;
    empty.Name = QStringLiteral("Nothing here yet");
    writer.Playlists = {master, favourites, roadTrip, topRated, empty};

    const QString database = root + (compressed ? QStringLiteral("/iPod_Control/iTunes/iTunesCDB")
                                                : QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
    if (!Write(database, compressed ? writer.BuildCompressed() : writer.Build()))
        return QStringLiteral("cannot write the iTunesDB");
    for (int i = 1; i <= 2; ++i)
        if (!Write(root + QStringLiteral("/Recordings/Memo %1.m4a").arg(i), fixtures::SilentMp3(30)))
            return QStringLiteral("cannot write the recordings");
    if (!WriteSamplePhotos(root))
        return QStringLiteral("cannot write the photos");
    return {};
}

} // namespace velmora::sample
