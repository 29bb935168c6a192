/*
 * Writes sample media folders to disk, an iPod's or an iPhone's, with generated pictures, silent
 * MP3s, MPEG-4 stubs and the databases that list them, all built with the fixtures writers.
 * WriteSampleDevice fills a TITunesDbWriter with tracks and playlists, lets WriteSampleArtwork
 * stamp artwork and database ids into those tracks, then serializes the writer as an iTunesDB, an
 * iTunesCDB or, through LibraryOf, an itlp set. WriteSampleIphone runs a fixed list of steps and
 * stops at the first one that returns a message. An empty QString means success throughout. The
 * random values come from generators with fixed seeds, so the same arguments give the same content
 * on every run.
 */
#include "sampledevice.h"

#include "itunesdbwriter.h"
#include "mp3writer.h"
#include "bplistwriter.h"
#include "heifwriter.h"
#include "photodbwriter.h"
#include "photossqlitewriter.h"
#include "sqlitelibrarywriter.h"

#include <QImage>
#include <QPainter>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>

namespace velmora::sample {

using fixtures::TDbPlaylist;
using fixtures::TDbTrack;
using fixtures::TITunesDbWriter;

namespace {

// An MPEG-4 file type box and a free box: enough for a file manager to name
// the type; the sample's videos are not meant to play.
QByteArray Mp4Stub(int extra)
{
    // The length is passed explicitly because the literal holds NUL bytes, which would otherwise
    // end the array at the first one.
    QByteArray file("\0\0\0\x18" "ftypM4V \0\0\0\x01" "M4V mp42", 24);
    // The free box is 8 header bytes plus `extra` zero bytes. Mp4Stub(9000) gives a box of 9008
    // bytes and a file of 9032.
    QByteArray freeBox(8 + extra, '\0');
    const quint32 length = quint32(freeBox.size());
    // The box size goes big-endian into the first four bytes. For 9008 (0x2330) they are 00 00 23
    // 30.
    freeBox[0] = char(length >> 24);
    freeBox[1] = char(length >> 16);
    freeBox[2] = char(length >> 8);
    freeBox[3] = char(length);
    // The 4-byte type overwrites 4 bytes, so the box keeps its size.
    freeBox.replace(4, 4, "free");
    return file + freeBox;
}

// Creates the parent folders first, so callers can pass deep paths. The result of mkpath is not
// checked: a missing folder shows up as a failed open. A short write also returns false, and an
// existing file is truncated.
bool Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A row whose three fields are all empty stands for a track without tags.
struct TAlbum {
    const char *artist;
    const char *album;
    const char *genre;
};

// WriteSampleDevice cycles through every row, the empty one included. The iPhone music skips the
// last row through size() - 1, and WriteSampleArtwork makes no cover for it.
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

// There are sixteen words to match random.bounded(16) in the title code. More words would stay
// unused unless that bound changes too.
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
    // Vertical gradient whose top hue moves 47 degrees per seed, with the bottom hue 120 degrees
    // further on. Seed 10 gives a top of 470 % 360 = 110 and a bottom of 230.
    QImage image(width, height, QImage::Format_RGB32);
    const QColor top = QColor::fromHsv((seed * 47) % 360, 120, 240);
    const QColor bottom = QColor::fromHsv((seed * 47 + 120) % 360, 200, 120);
    for (int y = 0; y < height; ++y) {
        // t runs from 0 at the top row to 1 at the bottom one. max(1, ...) avoids a division by
        // zero when the height is 1.
        const double t = double(y) / std::max(1, height - 1);
        // All pixels of a row share one colour, so the blend is computed once per row.
        const QRgb row = qRgb(int(top.red() * (1 - t) + bottom.red() * t), int(top.green() * (1 - t) + bottom.green() * t),
                              int(top.blue() * (1 - t) + bottom.blue() * t));
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, row);
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 120));
    // The sun's centre moves from 0.25 to 0.65 of the width in steps of 0.1 (seed % 5). Both radii
    // are 0.15 of the height, so it stays a circle.
    p.drawEllipse(QPointF(width * (0.25 + 0.1 * (seed % 5)), height * 0.3), height * 0.15, height * 0.15);
    p.setBrush(QColor(30, 60, 40, 200));
    // A translucent dark band over the bottom quarter.
    p.drawRect(QRectF(0, height * 0.75, width, height * 0.25));
    return image;
}

} // namespace

// The size matches the 720 x 480 references written for format 1019 in WriteSamplePhotos.
QImage SamplePhoto(int index)
{
    return SamplePicture(index, 720, 480);
}

QImage SamplePhotoPreview(int index)
{
    // KeepAspectRatioByExpanding scales 720 x 480 to 150 x 100, so the short side is 100. The copy
    // then keeps the leftmost 100 columns.
    return SamplePhoto(index).scaled(100, 100, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, 100, 100);
}

namespace {

// Photos as an iPod video keeps them: each picture as a 720 x 480
// interlaced block (format 1019) and a 100 x 100 preview (format 1028).
// An iPhone, iPod touch or iPad keeps synced pictures in the same blocks,
// but its 16-bit previews are 5-5-5 (the iPod's are 5-6-5).
bool WriteSamplePhotos(const QString &root, bool iosDevice)
{
    // Six pictures with ids 100 to 105; the album lists below name exactly these ids.
    constexpr int kPictures = 6;
    fixtures::TPhotoDbWriter writer;
    QByteArray large, small;
    for (int i = 0; i < kPictures; ++i) {
        const QImage picture = SamplePhoto(i);
        fixtures::TDbImage image;
        image.Id = quint32(100 + i);
        // Each offset is the current length of its block before this picture is appended, so the
        // reference points at where the picture starts. The sizes are width x height x 2: 720 x
        // 480 x 2 = 691200 and 100 x 100 x 2 = 20000.
        image.Refs = {{1019, QStringLiteral(":Thumbs:F1019_1.ithmb"), quint32(large.size()), 691200, 720, 480},
                      {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(small.size()), 20000, 100, 100}};
        large += fixtures::InterlacedUyvyBlock(picture);
        // iosDevice selects the preview layout described in the comment above.
        small += fixtures::Rgb565Block(SamplePhotoPreview(i), iosDevice);
        writer.Images << image;
    }
    // Members are image ids from the loop; the first album holds all six.
    writer.Albums = {{QStringLiteral("Photo Library"), {100, 101, 102, 103, 104, 105}},
                     {QStringLiteral("Summer ☀"), {100, 102, 104}},
                     {QStringLiteral("Family"), {101, 105}}};
    // && stops at the first failure, so the thumbnail files are not written after the database
    // fails.
    return Write(root + QStringLiteral("/Photos/Photo Database"), writer.Build())
        && Write(root + QStringLiteral("/Photos/Thumbs/F1019_1.ithmb"), large)
        && Write(root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb"), small);
}

// The library of an iTunesDB writer as the SQLite databases describe it:
// colon paths split into base folder and file name, playlist pids counted
// from the master playlist's.
fixtures::TLibContent LibraryOf(const TITunesDbWriter &writer, qint64 masterPid)
{
    // The first playlist counts as the master: only its name is taken, and it gets masterPid.
    // Playlist i gets masterPid + i, so with 0x5A000000 the second playlist is 0x5A000001.
    fixtures::TLibContent content;
    content.MasterPid = masterPid;
    content.MasterName = writer.Playlists.isEmpty() ? QString() : writer.Playlists.first().Name;
    for (const TDbTrack &track : writer.Tracks) {
        // ":iPod_Control:Music:F03:S0003.mp3" splits into four parts; SkipEmptyParts drops the
        // empty piece before the leading colon. The last part becomes the file, and the rest joins
        // to "iPod_Control/Music/F03".
        QStringList parts = track.Location.split(u':', Qt::SkipEmptyParts);
        const QString file = parts.isEmpty() ? QString() : parts.takeLast();
        content.Tracks << fixtures::TLibTrack{track.Id, track.Title, track.Artist, track.Album, track.Genre,
                                              parts.join(u'/'), file, track.Size, qint32(track.DurationMs),
                                              qint32(track.PlayCount), track.Rating};
    }
    for (int i = 1; i < writer.Playlists.size(); ++i) {
        const TDbPlaylist &playlist = writer.Playlists[i];
        fixtures::TLibPlaylist entry;
        entry.Pid = masterPid + i;
        entry.Name = playlist.Name;
        entry.Smart = playlist.Smart;
        for (quint32 id : playlist.TrackIds)
            entry.Members << id;
        content.Playlists << entry;
    }
    return content;
}

// ---- steps of the sample iPhone ----

// The SQLite library newer iPhones keep beside (and instead of) the
// iTunesCDB: the same songs, a movie, a ringtone and a book it lists
// itself, a smart playlist and the voice-memo playlist (distinguished kind
// 17; the memos themselves are the files of Recordings). Part of it stays
// in the "-wal", as on a device still using the database.
QString WriteIphoneMediaLibrary(const QString &root, const TITunesDbWriter &writer)
{
    // The stub bytes are built here so the sizes recorded below match the files. The ringtone and
    // book files themselves are written in WriteIphonePlists with the same calls (Mp4Stub(4000),
    // 600 bytes of 'k'), so both places must change together.
    fixtures::TLibContent content = LibraryOf(writer, 0x7A000000);
    const QByteArray movie = Mp4Stub(9000);
    const QByteArray tone = Mp4Stub(4000);
    const QByteArray book = QByteArray("PK\x03\x04", 4) + QByteArray(600, 'k');
    // Only the movie file is written here, into F09 next to the songs. Its name MOV0001 cannot
    // clash with the PHN names.
    if (!Write(root + QStringLiteral("/iTunes_Control/Music/F09/MOV0001.m4v"), movie))
        return QStringLiteral("cannot write the movie");
    // Ids of the extra items are 0x7B000001 to 0x7B000003, apart from the songs' 5000 + i.
    content.Tracks << fixtures::TLibTrack{0x7B000001, QStringLiteral("Le Voyage dans la Lune"),
                                          QStringLiteral("Georges Méliès"), QStringLiteral("Films"),
                                          QStringLiteral("Silent"), QStringLiteral("iTunes_Control/Music/F09"),
                                          QStringLiteral("MOV0001.m4v"), movie.size(), 780000, 2, 100}
                   << fixtures::TLibTrack{0x7B000002, QStringLiteral("Marimba Remix"), QString(), QString(),
                                          QStringLiteral("Ringtone"), QStringLiteral("iTunes_Control/Ringtones"),
                                          QStringLiteral("AAAA.m4r"), tone.size(), 28000, 0, 0}
                   << fixtures::TLibTrack{0x7B000003, QStringLiteral("Die Verwandlung"), QStringLiteral("Franz Kafka"),
                                          QString(), QStringLiteral("Books"), QStringLiteral("Books"),
                                          QStringLiteral("Verwandlung.epub"), book.size(), 0, 0, 0};
    fixtures::TLibPlaylist loved;
    loved.Pid = 0x7A100001;
    loved.Name = QStringLiteral("Loved ♥");
    loved.Smart = true;
    // Ratings are multiples of 20 from 0 to 100, so only 80 and 100 qualify. The movie, rated 100,
    // joins the playlist too.
    for (const fixtures::TLibTrack &track : content.Tracks)
        if (track.Rating >= 80)
            loved.Members << track.Pid;
    fixtures::TLibPlaylist memos;
    memos.Pid = 0x7A100002;
    memos.Name = QStringLiteral("Voice Memos");
    // The memo playlist is given no members.
    memos.VoiceMemos = true;
    content.Playlists << loved << memos;
    // A failure inside the SQLite writer is turned into the step's message instead of leaving the
    // function.
    try {
        fixtures::WriteMediaLibrary(root + QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb"), content, true);
    } catch (const std::exception &error) {
        return QStringLiteral("cannot write MediaLibrary.sqlitedb: ") + QString::fromUtf8(error.what());
    }
    return {};
}

// Music files under iTunes_Control/Music and the compressed database that
// lists them with colon paths of the device.
QString WriteIphoneMusic(const QString &root, int trackCount)
{
    // A fixed seed, different from the iPod's, so the iPhone sample repeats exactly.
    QRandomGenerator random(20261214);
    TITunesDbWriter writer;
    for (int i = 0; i < trackCount; ++i) {
        // The modulo leaves out the untagged last row: with 12 rows, the tracks cycle through the
        // first 11 albums.
        const TAlbum &album = kAlbums[i % (std::size(kAlbums) - 1)];
        TDbTrack track;
        track.Id = quint32(5000 + i);
        track.Title = QStringLiteral("%1 %2").arg(QString::fromUtf8(kWords[random.bounded(16)]),
                                                  QString::fromUtf8(kWords[random.bounded(16)]));
        track.Artist = QString::fromUtf8(album.artist);
        track.Album = QString::fromUtf8(album.album);
        track.Genre = QString::fromUtf8(album.genre);
        // Ten folders F00 to F09: track 23 goes to F03/PHN0023.mp3.
        const QString folder = QStringLiteral("F%1").arg(i % 10, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("PHN%1.mp3").arg(i, 4, 10, QLatin1Char('0'));
        track.Location = QStringLiteral(":iTunes_Control:Music:%1:%2").arg(folder, name);
        // The order of the random draws matters: two words, then the length, duration, rating and
        // play count. Moving one changes every later track.
        const QByteArray bytes = fixtures::SilentMp3(20 + int(random.bounded(40)), track.Title, track.Artist, track.Album);
        const QString path = root + QStringLiteral("/iTunes_Control/Music/") + folder + u'/' + name;
        if (!Write(path, bytes))
            return QStringLiteral("cannot write %1").arg(path);
        track.Size = quint32(bytes.size());
        // Whole seconds from 120 to 419, stored in milliseconds.
        track.DurationMs = 1000u * (120 + random.bounded(300));
        track.Rating = quint8(20 * random.bounded(6));
        track.PlayCount = random.bounded(50);
        writer.Tracks << track;
    }
    TDbPlaylist master;
    master.Name = QStringLiteral("Velmora Sample iPhone");
    for (const TDbTrack &track : writer.Tracks)
        master.TrackIds << track.Id;
    TDbPlaylist running;
    running.Name = QStringLiteral("Running 🏃");
    // Every third track, starting with the first.
    for (int i = 0; i < trackCount; i += 3)
        running.TrackIds << writer.Tracks[i].Id;
    writer.Playlists = {master, running};
    // The compressed database goes first; the SQLite library is then built from the same filled
    // writer.
    if (!Write(root + QStringLiteral("/iTunes_Control/iTunes/iTunesCDB"), writer.BuildCompressed()))
        return QStringLiteral("cannot write the iTunesCDB");
    return WriteIphoneMediaLibrary(root, writer);
}

// Ringtones and books as property lists: the device keeps most of them in
// the binary form.
QString WriteIphonePlists(const QString &root)
{
    // The ringtone is keyed by its file name, AAAA.m4r, which matches the file written below and
    // the ringtone row of the media library.
    const QVariantMap tone{{QStringLiteral("Name"), QStringLiteral("Marimba Remix")},
                           {QStringLiteral("GUID"), QStringLiteral("6F1C1B5E0D2A4C3B")},
                           {QStringLiteral("Total Time"), 28000},
                           {QStringLiteral("Protected Content"), false}};
    const QVariantMap ringtones{
        {QStringLiteral("Ringtones"), QVariantMap{{QStringLiteral("AAAA.m4r"), tone}}}};
    const QVariantMap book{{QStringLiteral("Name"), QStringLiteral("Die Verwandlung")},
                           {QStringLiteral("Artist"), QStringLiteral("Franz Kafka")},
                           {QStringLiteral("Path"), QStringLiteral("Verwandlung.epub")},
                           {QStringLiteral("Persistent ID"), QStringLiteral("1A2B3C4D5E6F7081")}};
    const QVariantMap books{{QStringLiteral("Books"), QVariantList{book}}};
    const QVariantMap purchased{{QStringLiteral("Name"), QStringLiteral("Le Petit Prince")},
                                {QStringLiteral("Artist"), QStringLiteral("Antoine de Saint-Exupéry")},
                                {QStringLiteral("Path"), QStringLiteral("Petit Prince.epub")}};
    const QVariantMap purchases{{QStringLiteral("Books"), QVariantList{purchased}}};
    // One message covers every file; the first failure skips the rest.
    if (!Write(root + QStringLiteral("/iTunes_Control/iTunes/Ringtones.plist"), fixtures::BinaryPlist(ringtones))
        || !Write(root + QStringLiteral("/iTunes_Control/Ringtones/AAAA.m4r"), Mp4Stub(4000))
        || !Write(root + QStringLiteral("/Books/Books.plist"), fixtures::BinaryPlist(books))
        || !Write(root + QStringLiteral("/Books/Verwandlung.epub"), QByteArray("PK\x03\x04", 4) + QByteArray(600, 'k'))
        || !Write(root + QStringLiteral("/Books/Purchases/Purchases.plist"), fixtures::XmlPlist(purchases))
        || !Write(root + QStringLiteral("/Books/Purchases/Petit Prince.epub/mimetype"), "application/epub+zip")
        || !Write(root + QStringLiteral("/Books/Purchases/Petit Prince.epub/OEBPS/chapter1.xhtml"), "<html/>"))
        return QStringLiteral("cannot write the property lists");
    return {};
}

// Voice memos, and the database the device keeps beside them (not a memo).
QString WriteIphoneRecordings(const QString &root)
{
    // Three memos numbered 1 to 3 in their names, each with a slightly different SilentMp3
    // argument.
    for (int i = 1; i <= 3; ++i)
        if (!Write(root + QStringLiteral("/Recordings/2026121%1 090000.m4a").arg(i), fixtures::SilentMp3(30 + i)))
            return QStringLiteral("cannot write the recordings");
    // The file holds only the 16-byte SQLite header string, with no tables after it.
    if (!Write(root + QStringLiteral("/Recordings/Recordings.db"), QByteArray("SQLite format 3\0", 16)))
        return QStringLiteral("cannot write the recordings");
    return {};
}

// Camera pictures as the camera names them, in two numbered folders.
QString WriteIphoneCamera(const QString &root)
{
    // Four pictures in 100APPLE, among them a portrait JPEG and a PNG, and one in 101APPLE.
    const struct {
        const char *path;
        const char *format;
        int width, height;
    } kPictures[] = {{"/DCIM/100APPLE/IMG_0001.JPG", "JPG", 1600, 1200},
                     {"/DCIM/100APPLE/IMG_0002.JPG", "JPG", 1200, 1600},
                     {"/DCIM/100APPLE/IMG_0003.JPG", "JPG", 1600, 1200},
                     {"/DCIM/100APPLE/IMG_0004.PNG", "PNG", 750, 1334},
                     {"/DCIM/101APPLE/IMG_0101.JPG", "JPG", 1600, 1200}};
    // Seeds 10 to 14, apart from the photo and cover seeds.
    int seed = 10;
    for (const auto &picture : kPictures) {
        const QString path = root + QLatin1String(picture.path);
        QDir().mkpath(QFileInfo(path).path());
        // The format is given explicitly, so the upper-case extensions do not matter. JPEG quality
        // is 85.
        if (!SamplePicture(seed++, picture.width, picture.height).save(path, picture.format, 85))
            return QStringLiteral("cannot write %1").arg(path);
    }
    return {};
}

// The camera's photo library folder. Newer devices keep Photos.sqlite and
// thumbnail files here.
QString WriteIphonePhotoData(const QString &root)
{
    // Creates PhotoData and its empty Thumbnails folder, and nothing more.
    if (!QDir().mkpath(root + QStringLiteral("/PhotoData/Thumbnails")))
        return QStringLiteral("cannot write PhotoData");
    return {};
}

// A phone's photo library at scale: pictures whose Photos.sqlite names
// them, in camera folders of a thousand. JPEG files carry an EXIF thumbnail
// (a few turned by their EXIF orientation) and are as long as a phone's
// photos: after their picture data the file continues as a hole, which
// costs no disk space. A few pictures are HEIC files with a thumbnail item
// (one in 997 of a large library); three are 700 MB videos (holes too).
// Some are hidden, a few in the trash, a few kept in the cloud (named by the
// store, not on the device); no thumbnail files, so every preview comes from
// a picture file.
QString WriteIphonePictures(const QString &root, int count)
{
    // Only 24 JPEG variants are encoded; each picture reuses variant i % 24, so encoding cost does
    // not grow with the count.
    constexpr int kVariants = 24;
    // 2400 KiB (2,457,600 bytes) per photo, and 700 MiB per video.
    constexpr qint64 kPhotoBytes = qint64(2400) << 10;
    constexpr qint64 kVideoBytes = qint64(700) << 20;
    QList<QByteArray> jpegs, heics;
    for (int v = 0; v < kVariants; ++v) {
        // By v % 8, position 3 gets orientation 6, position 5 gets 8 and position 7 gets 3, and
        // the rest stay 1. So each run of eight has one of each turned kind and five upright ones:
        // v = 11 gives 11 % 8 = 3, so orientation 6.
        const int orientation = v % 8 == 3 ? 6 : v % 8 == 5 ? 8 : v % 8 == 7 ? 3 : 1;
        const bool tall = orientation == 6 || orientation == 8;
        QImage picture = SamplePicture(100 + v, 640, 480);
        QImage thumb = picture.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Stored as the sensor saw it; the orientation tag stands it up.
        if (tall) {
            // Orientation 6 stores the picture turned by -90 degrees and 8 by +90, giving 480 x
            // 640 pixels that only the tag turns back. The thumbnail is turned the same way so
            // both agree.
            picture = picture.transformed(QTransform().rotate(orientation == 6 ? -90 : 90));
            thumb = thumb.transformed(QTransform().rotate(orientation == 6 ? -90 : 90));
        } else if (orientation == 3) {
            picture = picture.transformed(QTransform().rotate(180));
            thumb = thumb.transformed(QTransform().rotate(180));
        }
        jpegs << fixtures::JpegWithExifThumbnail(picture, thumb, orientation);
    }
    // Three HEIC variants, each with a 160-pixel thumbnail item.
    for (int v = 0; v < 3; ++v)
        heics << fixtures::HeicFile(SamplePicture(200 + v, 640, 480), 160);
    // Videos sit at the quarter points: for 100 pictures, indices 25, 50 and 75.
    const int videoAt[] = {count / 4, count / 2, (3 * count) / 4};
    // Steps of the special pictures: sparse in a large library, a few in a
    // small one.
    const int heicStep = std::clamp(count / 3, 3, 997);
    // Each step is count / n, clamped. With 20 pictures, HEIC is 6, hidden 10, trash 7 and cloud
    // 5; with 30000, they are 997, 2000, 3000 and 4000.
    const int hiddenStep = std::clamp(count / 10, 10, 2000);
    const int trashStep = std::clamp(count / 7, 7, 3000);
    const int cloudStep = std::clamp(count / 5, 5, 4000);
    fixtures::TPhotosSqliteWriter store(fixtures::TStoreGeneration::Asset3);
    fixtures::TStoreAlbum favourites{100000, QStringLiteral("Favourites"), 2, {}};
    fixtures::TStoreAlbum holiday{100001, QStringLiteral("Holiday"), 2, {}};
    fixtures::TStoreAlbum old{100002, QStringLiteral("Deleted album"), 2, {}};
    // The trashed album has no members.
    old.Trashed = 1;
    for (int i = 0; i < count; ++i) {
        // A new camera folder every thousand pictures: i = 999 is in 100APPLE and i = 12345 in
        // 112APPLE.
        const QString folder = QStringLiteral("DCIM/%1APPLE").arg(100 + i / 1000);
        // Under 8 pictures there are no videos at all.
        const bool video = count >= 8 && (i == videoAt[0] || i == videoAt[1] || i == videoAt[2]);
        // HEIC falls at i % step == step / 2: with a step of 6, that is i = 3, 9 and 15. If the
        // first HEIC variant came out empty, these pictures stay JPEG.
        const bool heic = !video && i % heicStep == heicStep / 2 && !heics.first().isEmpty();
        // Five-digit numbers from 1: i = 0 is IMG_00001.JPG.
        const QString name = QStringLiteral("IMG_%1.%2").arg(i + 1, 5, 10, QLatin1Char('0'))
                                 .arg(video ? QStringLiteral("MOV") : heic ? QStringLiteral("HEIC") : QStringLiteral("JPG"));
        fixtures::TStoreAsset asset{i + 1, i, folder, name};
        asset.Kind = video ? 1 : 0;
        // The last index of each step is hidden: with a step of 10, i = 9 and 19. Trash works the
        // same way with its own step.
        asset.Hidden = i % hiddenStep == hiddenStep - 1 ? 1 : 0;
        asset.Trashed = i % trashStep == trashStep - 1 ? 1 : 0;
        store.Assets << asset;
        // Album members are recorded before the cloud check, so cloud pictures can be in albums
        // too.
        if (i % 50 == 0)
            favourites.Members << asset.Pk;
        if (i % 7 == 0 && i < count / 3)
            holiday.Members << asset.Pk;
        // Cloud pictures stay in Photos.sqlite but get no file. The step is at least 5, so i %
        // step == step - 3 is reachable: with 5, i = 2, 7, 12 and 17. Videos are never left out.
        if (!video && i % cloudStep == cloudStep - 3)
            continue; // kept in the cloud: not on this device
        QDir().mkpath(root + u'/' + folder);
        QFile file(root + u'/' + folder + u'/' + name);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(file.fileName());
        bool written;
        if (video) {
            // Bytes 8 to 11 of the stub are replaced with "qt  ". The resize then stretches the
            // file to 700 MiB past the written bytes.
            written = file.write(Mp4Stub(0).replace(8, 4, "qt  ")) > 0 && file.resize(kVideoBytes);
        } else {
            const QByteArray &bytes = heic ? heics.at(i % heics.size()) : jpegs.at(i % kVariants);
            // A JPEG is padded to 2400 KiB plus (i % 9) x 50000 bytes: i = 5 gives 2,707,600. For
            // HEIC the || skips the resize, so HEIC files keep their own length.
            written = file.write(bytes) == bytes.size() && (heic || file.resize(kPhotoBytes + (i % 9) * 50000));
        }
        if (!written)
            return QStringLiteral("cannot write %1").arg(file.fileName());
    }
    // Albums are set after the loop, since their members are gathered while it runs.
    store.Albums = {favourites, holiday, old};
    // Photos.sqlite is written last, after every file, and its message becomes the step's result.
    return store.Write(root + QStringLiteral("/PhotoData/Photos.sqlite"));
}

} // namespace

// The steps run in order. With pictures > 0, the large library replaces the five camera pictures;
// otherwise the picture step does nothing. PhotoData is created before the step that writes
// Photos.sqlite into it.
QString WriteSampleIphone(const QString &root, int trackCount, int pictures)
{
    using TStep = std::function<QString()>;
    // The lambdas capture by reference; they run only inside this call, while root and the counts
    // are alive.
    const TStep steps[] = {
        [&] { return WriteIphoneMusic(root, trackCount); },
        [&] { return WriteIphonePlists(root); },
        [&] { return WriteIphoneRecordings(root); },
        [&] { return pictures > 0 ? QString() : WriteIphoneCamera(root); },
        [&] { return WriteIphonePhotoData(root); },
        [&] { return pictures > 0 ? WriteIphonePictures(root, pictures) : QString(); },
        [&] { return WriteSamplePhotos(root, true) ? QString() : QStringLiteral("cannot write the photos"); },
    };
    // The first non-empty message ends the run, and later steps are not attempted.
    for (const TStep &step : steps)
        if (const QString failure = step(); !failure.isEmpty())
            return failure;
    return {};
}

// An album cover: the sample picture with rings of its own colour (the
// writer runs without a font system, so no lettering).
QImage SampleCover(int seed, int side)
{
    // The picture seed is seed x 3 + 1, so a cover differs from SamplePicture with the same seed.
    QImage cover = SamplePicture(seed * 3 + 1, side, side);
    QPainter p(&cover);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // 2 + seed % 4 gives 2 to 5 rings; at side 320, the pen is 8 pixels wide.
    for (int ring = 0; ring < 2 + seed % 4; ++ring) {
        p.setPen(QPen(QColor::fromHsv((seed * 71 + ring * 40) % 360, 220, 250), side / 40.0));
        // Radii grow by 0.07 of the side per ring: 38.4, then 60.8 at side 320.
        const qreal radius = side * (0.12 + 0.07 * ring);
        p.drawEllipse(QPointF(side * 0.62, side * 0.58), radius, radius);
    }
    return cover;
}

// Album covers as an iPod classic keeps them: one record per album in
// iPod_Control/Artwork/ArtworkDB, each at 320 x 320 (format 1060) and
// 128 x 128 (format 1055), every track naming its album's record. The
// album without tags has no cover.
bool WriteSampleArtwork(const QString &root, TITunesDbWriter &writer)
{
    fixtures::TPhotoDbWriter artwork;
    QByteArray large, small;
    // a + 1 < 12 gives 11 records, ids 0x40 to 0x4A; the untagged row gets none.
    for (int a = 0; a + 1 < int(std::size(kAlbums)); ++a) {
        fixtures::TDbImage image;
        image.Id = quint32(0x40 + a);
        // Offsets are each block's length before the append. The sizes are 320 x 320 x 2 = 204800
        // and 128 x 128 x 2 = 32768.
        image.Refs << fixtures::TPhotoRef{1060, QStringLiteral(":F1060_1.ithmb"), quint32(large.size()), 320 * 320 * 2,
                                          320, 320, 0, 0, 2}
                   << fixtures::TPhotoRef{1055, QStringLiteral(":F1055_1.ithmb"), quint32(small.size()), 128 * 128 * 2,
                                          128, 128, 0, 0, 2};
        const QImage cover = SampleCover(a, 320);
        large += fixtures::Rgb565Block(cover);
        // Both sizes come from the same cover, so the two records show the same picture.
        small += fixtures::Rgb565Block(cover.scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        artwork.Images << image;
    }
    for (int i = 0; i < writer.Tracks.size(); ++i) {
        TDbTrack &track = writer.Tracks[i];
        // This changes the caller's tracks, so it must run before the writer is serialized.
        // WriteSampleDevice calls it before Build and before LibraryOf.
        track.DatabaseId = 0x5A17000000000000ull + quint64(i);
        // i % 12 is the same index WriteSampleDevice uses to pick the album, so each track points
        // at its own album's cover. Untagged tracks (i % 12 == 11) and .m4v videos get no artwork
        // id.
        const int a = i % int(std::size(kAlbums));
        if (a + 1 < int(std::size(kAlbums)) && !track.Location.endsWith(QLatin1String(".m4v")))
            track.ArtworkId = quint32(0x40 + a);
    }
    const QString folder = root + QStringLiteral("/iPod_Control/Artwork/");
    return Write(folder + QStringLiteral("ArtworkDB"), artwork.Build())
        && Write(folder + QStringLiteral("F1060_1.ithmb"), large) && Write(folder + QStringLiteral("F1055_1.ithmb"), small);
}

QString WriteSampleDevice(const QString &root, int trackCount, bool compressed, bool itlp)
{
    // The seed makes the same arguments produce byte-identical content.
    QRandomGenerator random(20261213); // the same sample every time
    TITunesDbWriter writer;
    const QString music = root + QStringLiteral("/iPod_Control/Music");
    // The iTunes folder is created up front, whichever database form is written later.
    QDir().mkpath(root + QStringLiteral("/iPod_Control/iTunes"));

    // The first ten tracks take the awkward titles and draw no random words, so the random
    // sequence starts with track 10's title.
    const int awkward = int(std::size(kAwkwardTitles));
    for (int i = 0; i < trackCount; ++i) {
        // Every 37th track is a video: i = 36, 73, 110 and so on.
        const bool video = i % 37 == 36;
        // All twelve rows are used, so tracks 11, 23, 35 and so on have no tags.
        const TAlbum &album = kAlbums[i % std::size(kAlbums)];
        TDbTrack track;
        track.Id = quint32(1000 + i);
        track.Title = i < awkward ? QString::fromUtf8(kAwkwardTitles[i])
                                  : QStringLiteral("%1 %2").arg(QString::fromUtf8(kWords[random.bounded(16)]),
                                                                QString::fromUtf8(kWords[random.bounded(16)]));
        track.Artist = QString::fromUtf8(album.artist);
        track.Album = QString::fromUtf8(album.album);
        track.Genre = QString::fromUtf8(album.genre);
        // Twenty folders: track 36 lands in F16 as S0036.m4v.
        const QString folder = QStringLiteral("F%1").arg(i % 20, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("S%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(video ? ".m4v" : ".mp3");
        track.Location = QStringLiteral(":iPod_Control:Music:%1:%2").arg(folder, name);
        // Each video stub gets 2000 + i extra bytes, so no two videos are the same size.
        const QByteArray bytes = video ? Mp4Stub(2000 + i)
                                       : fixtures::SilentMp3(20 + int(random.bounded(40)), track.Title, track.Artist, track.Album);
        if (!Write(music + u'/' + folder + u'/' + name, bytes))
            return QStringLiteral("cannot write %1").arg(music + u'/' + folder + u'/' + name);
        track.Size = quint32(bytes.size());
        // Videos run 600 to 3599 seconds and songs 120 to 419, both stored in milliseconds.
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
    // Favourites take every seventh track from the first one. Road Trip walks back from the last
    // in steps of 11: with 300 tracks, 299, 288 and so on.
    for (int i = 0; i < trackCount; i += 7)
        favourites.TrackIds << writer.Tracks[i].Id;
    TDbPlaylist roadTrip;
    roadTrip.Name = QStringLiteral("Road Trip: Part 1/2");
    for (int i = trackCount - 1; i >= 0; i -= 11)
        roadTrip.TrackIds << writer.Tracks[i].Id;
    TDbPlaylist topRated;
    topRated.Name = QStringLiteral("Top Rated");
    topRated.Smart = true;
    // Marked smart, but its members are listed explicitly: the tracks rated 80 or 100.
    for (const TDbTrack &track : writer.Tracks)
        if (track.Rating >= 80)
            topRated.TrackIds << track.Id;
    TDbPlaylist empty;
    empty.Name = QStringLiteral("Nothing here yet");
    // The master must come first: LibraryOf and the iTunesDB writer treat the first playlist as
    // the master.
    writer.Playlists = {master, favourites, roadTrip, topRated, empty};
    // Runs before any database is built, so the artwork and database ids it sets are part of what
    // gets serialized.
    if (!WriteSampleArtwork(root, writer))
        return QStringLiteral("cannot write the album covers");

    // The path is computed even with itlp. In that case neither iTunesDB nor iTunesCDB is written,
    // and the compressed flag has no effect.
    const QString database = root + (compressed ? QStringLiteral("/iPod_Control/iTunes/iTunesCDB")
                                                : QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
    if (itlp) {
        // The later iPod nano models: the library as the three SQLite
        // databases of "iTunes Library.itlp", no iTunesDB.
        try {
            // An exception from the itlp writer becomes the returned message.
            fixtures::WriteItlpSet(root + QStringLiteral("/iPod_Control/iTunes/iTunes Library.itlp"),
                                   LibraryOf(writer, 0x5A000000));
        } catch (const std::exception &error) {
            return QStringLiteral("cannot write the iTunes Library.itlp set: ") + QString::fromUtf8(error.what());
        }
    } else if (!Write(database, compressed ? writer.BuildCompressed() : writer.Build())) {
        return QStringLiteral("cannot write the iTunesDB");
    }
    for (int i = 1; i <= 2; ++i)
        if (!Write(root + QStringLiteral("/Recordings/Memo %1.m4a").arg(i), fixtures::SilentMp3(30)))
            return QStringLiteral("cannot write the recordings");
    // The photo database comes last, with the iPod's 5-6-5 previews (iosDevice false).
    if (!WriteSamplePhotos(root, false))
        return QStringLiteral("cannot write the photos");
    return {};
}

} // namespace velmora::sample
