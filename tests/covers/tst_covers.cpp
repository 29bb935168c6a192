// Covers of tracks: the artwork database read byte by byte, the pictures
// embedded in track files, and the "cover.jpg" an export leaves in each
// album folder.
#include "coverart.h"
#include "embeddedcover.h"
#include "filetree.h"
#include "itunesdbwriter.h"
#include "mp3writer.h"
#include "musicdb.h"
#include "photodbwriter.h"
#include "testipod.h"

#include <QBuffer>
#include <QDirIterator>
#include <QtTest>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

QImage Solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray Encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Adds APIC frames (one per picture) to an MP3 file's ID3v2 tag.
void AddApic(const QString &file, const QList<QByteArray> &pictures)
{
    TagLib::MPEG::File mp3(QFile::encodeName(file).constData());
    TagLib::ID3v2::Tag *tag = mp3.ID3v2Tag(true);
    for (const QByteArray &picture : pictures) {
        auto *frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setMimeType(picture.startsWith("\x89PNG") ? "image/png" : "image/jpeg");
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector(picture.constData(), uint(picture.size())));
        tag->addFrame(frame);
    }
    mp3.save(TagLib::MPEG::File::ID3v2);
}

// The smallest FLAC file TagLib accepts: the marker and a STREAMINFO block.
QByteArray BareFlac()
{
    QByteArray bytes("fLaC");
    bytes += char(0x80); // last metadata block, type 0 (STREAMINFO)
    bytes += QByteArray::fromHex("000022");
    QByteArray info(34, '\0');
    info[0] = 0x10; info[2] = 0x10;      // block sizes 4096
    // 44100 Hz, 2 channels, 16 bits, no samples.
    info[10] = char(0x0A); info[11] = char(0xC4); info[12] = char(0x42); info[13] = char(0xF0);
    return bytes + info;
}

void AddFlacPicture(const QString &file, const QByteArray &picture)
{
    TagLib::FLAC::File flac(QFile::encodeName(file).constData());
    auto *entry = new TagLib::FLAC::Picture;
    entry->setType(TagLib::FLAC::Picture::FrontCover);
    entry->setMimeType("image/png");
    entry->setData(TagLib::ByteVector(picture.constData(), uint(picture.size())));
    flac.addPicture(entry);
    flac.save();
}

// An iPod whose tracks carry covers in its artwork database: one format of
// 100 x 100 and one of 200 x 200 (the iPod video's), blocks in F1028_1 and
// F1029_1.
struct TCoverIpod {
    struct TTrack {
        QString Title, Artist, Album;
        QColor Cover;             // invalid: no cover record
        bool ByDatabaseId = false; // the track names its cover only by database id
    };

    TTestIpod Ipod;
    TITunesDbWriter Music;
    TPhotoDbWriter Artwork;
    QByteArray Small, Large;

    void Add(const TTrack &wanted)
    {
        const int i = int(Music.Tracks.size());
        TDbTrack track;
        track.Id = quint32(100 + i);
        track.Title = wanted.Title;
        track.Artist = wanted.Artist;
        track.Album = wanted.Album;
        track.Location = QStringLiteral(":iPod_Control:Music:F00:T%1.mp3").arg(i);
        track.Size = 1000;
        track.DatabaseId = 0x1000000000ull + quint64(i);
        if (wanted.Cover.isValid()) {
            TDbImage image;
            image.Id = quint32(200 + i);
            if (wanted.ByDatabaseId)
                image.SongId = track.DatabaseId;
            else
                track.ArtworkId = image.Id;
            TPhotoRef small{1028, QStringLiteral(":F1028_1.ithmb"), quint32(Small.size()), 20000, 100, 100, 0, 0, 2};
            TPhotoRef large{1029, QStringLiteral(":F1029_1.ithmb"), quint32(Large.size()), 80000, 200, 200, 0, 0, 2};
            Small += Rgb565Block(Solid({100, 100}, wanted.Cover.darker()));
            Large += Rgb565Block(Solid({200, 200}, wanted.Cover));
            image.Refs << small << large;
            Artwork.Images << image;
        }
        Music.Tracks << track;
        WriteFile(Ipod.Root + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i), SilentMp3(4, wanted.Title));
    }

    void Write()
    {
        WriteFile(Ipod.Root + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), Music.Build());
        if (!Artwork.Images.isEmpty()) {
            WriteFile(Ipod.Root + QStringLiteral("/iPod_Control/Artwork/ArtworkDB"), Artwork.Build());
            WriteFile(Ipod.Root + QStringLiteral("/iPod_Control/Artwork/F1028_1.ithmb"), Small);
            WriteFile(Ipod.Root + QStringLiteral("/iPod_Control/Artwork/F1029_1.ithmb"), Large);
        }
    }
};

} // namespace

class TestCovers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void artworkDatabaseMapping_data()
    {
        QTest::addColumn<bool>("byDatabaseId");
        QTest::addRow("track names its cover's image id") << false;
        QTest::addRow("cover record names the track's database id") << true;
    }

    // Each track gets its own cover, at the largest format.
    void artworkDatabaseMapping()
    {
        QFETCH(bool, byDatabaseId);
        TCoverIpod fixture;
        QVERIFY(fixture.Ipod.Connected);
        const QList<QColor> colours{Qt::red, Qt::green, QColor(), Qt::blue};
        for (int i = 0; i < colours.size(); ++i)
            fixture.Add({QStringLiteral("T%1").arg(i), QStringLiteral("A"), QStringLiteral("B%1").arg(i), colours[i],
                         byDatabaseId});
        fixture.Write();
        TIpodMusicDb db(fixture.Ipod.Device.get());
        QVERIFY(db.LoadMediaLibrary(true));
        TCoverArt art(fixture.Ipod.Device.get());
        for (int i = 0; i < colours.size(); ++i) {
            bool damaged = true;
            const TCover cover = art.CoverOf(db.Tracks[i], &damaged);
            QVERIFY(!damaged);
            QCOMPARE(cover.IsNull(), !colours[i].isValid());
            if (cover.IsNull())
                continue;
            QCOMPARE(cover.Image.size(), QSize(200, 200));
            const QColor got = cover.Image.pixelColor(50, 50);
            QVERIFY2(qAbs(got.red() - colours[i].red()) < 9 && qAbs(got.green() - colours[i].green()) < 9
                         && qAbs(got.blue() - colours[i].blue()) < 9,
                     qPrintable(got.name()));
        }
    }

    // Damage in the database or the thumbnail files: no cover, never a read
    // outside the artwork folder or past a file.
    void damagedArtwork_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<quint32>("offset");
        QTest::addColumn<bool>("damaged");
        QTest::addRow("file name leading out of the artwork folder") << ":../../iTunes/iTunesDB" << 0u << false;
        QTest::addRow("block past the end of its file") << ":F1029_1.ithmb" << 70000u << true;
        QTest::addRow("thumbnail file missing") << ":F1029_7.ithmb" << 0u << true;
    }

    void damagedArtwork()
    {
        QFETCH(QString, fileName);
        QFETCH(quint32, offset);
        QFETCH(bool, damaged);
        TCoverIpod fixture;
        fixture.Add({QStringLiteral("T"), QStringLiteral("A"), QStringLiteral("B"), Qt::red, false});
        fixture.Artwork.Images[0].Refs = {TPhotoRef{1029, fileName, offset, 80000, 200, 200, 0, 0, 2}};
        fixture.Write();
        TIpodMusicDb db(fixture.Ipod.Device.get());
        QVERIFY(db.LoadMediaLibrary(true));
        TCoverArt art(fixture.Ipod.Device.get());
        bool wasDamaged = !damaged;
        QVERIFY(art.CoverOf(db.Tracks[0], &wasDamaged).IsNull());
        QCOMPARE(wasDamaged, damaged);
    }

    void padding()
    {
        // A 200 x 120 picture in the middle of a 200 x 200 block: stored
        // height 160 (from the top to the picture's far edge), 40 rows above.
        QImage frame = Solid({200, 200}, Qt::black);
        QImage picture = Solid({200, 120}, Qt::yellow);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x)
                frame.setPixel(x, 40 + y, picture.pixel(x, y));
        TArtworkThumb thumb;
        thumb.FormatId = 1029;
        thumb.Size = 80000;
        thumb.Width = 200;
        thumb.Height = 160;
        thumb.AddedRows = 40;
        const QImage cover = TArtworkDb::DecodeThumb(thumb, Rgb565Block(frame));
        QCOMPARE(cover.size(), QSize(200, 120));
        QCOMPARE(cover.pixelColor(0, 0).name(), QStringLiteral("#f8fc00"));
        QCOMPARE(cover.pixelColor(199, 119).name(), QStringLiteral("#f8fc00"));
    }

    void embeddedCover_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<bool>("isJpeg");
        QTest::addRow("MP3, the larger of two APIC frames") << "mp3" << QSize(300, 300) << true;
        QTest::addRow("FLAC picture block") << "flac" << QSize(64, 48) << false;
        QTest::addRow("MP3 without pictures") << "bare" << QSize() << false;
        QTest::addRow("not an audio file") << "txt" << QSize() << false;
    }

    void embeddedCover()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, expected);
        QFETCH(bool, isJpeg);
        QTemporaryDir temp;
        QString file;
        if (kind == QLatin1String("mp3") || kind == QLatin1String("bare")) {
            file = temp.filePath(QStringLiteral("a.mp3"));
            WriteFile(file, SilentMp3(40, QStringLiteral("Title")));
            if (kind == QLatin1String("mp3"))
                AddApic(file, {Encoded(Solid({100, 100}, Qt::red), "PNG"), Encoded(Solid({300, 300}, Qt::blue), "JPEG"),
                               Encoded(Solid({120, 120}, Qt::green), "JPEG")});
        } else if (kind == QLatin1String("flac")) {
            file = temp.filePath(QStringLiteral("a.flac"));
            WriteFile(file, BareFlac());
            AddFlacPicture(file, Encoded(Solid({64, 48}, Qt::cyan), "PNG"));
        } else {
            file = temp.filePath(QStringLiteral("a.txt"));
            WriteFile(file, "no audio here");
        }
        const QByteArray before = ReadFile(file);
        const TEmbeddedCover cover = ReadEmbeddedCover(file);
        QCOMPARE(cover.Size, expected);
        QCOMPARE(cover.IsNull(), !expected.isValid());
        QCOMPARE(cover.IsJpeg, isJpeg);
        if (isJpeg)
            QVERIFY(cover.Bytes.startsWith("\xFF\xD8"));
        QCOMPARE(ReadFile(file), before); // read only
    }

    // A location in slash form keeps its colons: they are part of the file
    // name, and the embedded cover is read from that file.
    void aSlashLocationWithAColon()
    {
        TCoverIpod fixture;
        fixture.Write();
        const QString file = fixture.Ipod.Root + QStringLiteral("/iPod_Control/Music/F00/Side A: Dawn.mp3");
        WriteFile(file, SilentMp3(4, QStringLiteral("Dawn")));
        AddApic(file, {Encoded(Solid({150, 150}, Qt::blue), "JPEG")});
        TTrackItem track;
        track.Location = QStringLiteral("/iPod_Control/Music/F00/Side A: Dawn.mp3");
        TCoverArt art(fixture.Ipod.Device.get());
        const TCover cover = art.CoverOf(track);
        QCOMPARE(cover.Image.size(), QSize(150, 150));
        QCOMPARE(cover.Jpeg, ReadEmbeddedCover(file).Bytes);
    }

    // Scheme 0 writes Artist/Album folders; each gets the largest cover of
    // its tracks. A user's own cover.jpg stays; a cover already saved by
    // an earlier transfer counts as there.
    void albumCovers()
    {
        TCoverIpod fixture;
        fixture.Add({QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("Red"), Qt::red, false});
        fixture.Add({QStringLiteral("Two"), QStringLiteral("Ann"), QStringLiteral("Red"), QColor(), false});
        fixture.Add({QStringLiteral("Three"), QStringLiteral("Bob"), QStringLiteral("Blue"), Qt::blue, false});
        fixture.Add({QStringLiteral("Four"), QStringLiteral("Cy"), QStringLiteral("Mine"), Qt::green, false});
        fixture.Add({QStringLiteral("Five"), QStringLiteral("Di"), QStringLiteral("None"), QColor(), false});
        fixture.Write();
        // Track two carries a larger picture in its tag than the database has.
        AddApic(fixture.Ipod.Root + QStringLiteral("/iPod_Control/Music/F00/T1.mp3"),
                {Encoded(Solid({400, 400}, Qt::magenta), "JPEG")});
        TIpodMusicDb db(fixture.Ipod.Device.get());
        QVERIFY(db.LoadMediaLibrary(true));
        const QString target = fixture.Ipod.Temp.filePath(QStringLiteral("Out/"));
        QVERIFY(QDir().mkpath(target));
        const QByteArray mine("my own cover");
        WriteFile(target + QStringLiteral("Cy/Mine/cover.jpg"), mine);
        db.TargetFolder = target;
        db.NamingScheme = 0;
        QCOMPARE(db.ExportTracks(), 5);
        db.ErrorLog.clear();
        TCoverArt art(fixture.Ipod.Device.get());
        QCOMPARE(art.SaveAlbumCovers(db), 2);

        QCOMPARE(FilesBelow(target), QStringList({"Ann/Red/One.mp3", "Ann/Red/Two.mp3", "Ann/Red/cover.jpg",
                                                  "Bob/Blue/Three.mp3", "Bob/Blue/cover.jpg", "Cy/Mine/Four.mp3",
                                                  "Cy/Mine/cover.jpg", "Di/None/Five.mp3"}));
        // The embedded JPEG, byte for byte.
        const TEmbeddedCover embedded = ReadEmbeddedCover(target + QStringLiteral("Ann/Red/Two.mp3"));
        QCOMPARE(ReadFile(target + QStringLiteral("Ann/Red/cover.jpg")), embedded.Bytes);
        // The database's largest format, encoded as JPEG.
        const QImage blue(target + QStringLiteral("Bob/Blue/cover.jpg"));
        QCOMPARE(blue.size(), QSize(200, 200));
        QVERIFY(qAbs(blue.pixelColor(100, 100).blue() - 248) < 10);
        QCOMPARE(ReadFile(target + QStringLiteral("Cy/Mine/cover.jpg")), mine);
        QCOMPARE(db.ErrorLog, QStringLiteral("\r\nCover kept: ") + target + QStringLiteral("Cy/Mine/cover.jpg"));

        // Again: the covers saved before are ours and stay as they are.
        db.ErrorLog.clear();
        QCOMPARE(art.SaveAlbumCovers(db), 2);
        QCOMPARE(db.ErrorLog.count(QStringLiteral("Cover kept")), 1);
    }

    // The album's cover is the largest picture its tracks show, measured
    // as shown: an artwork picture without its padding; a track whose
    // artwork cannot be read shows its embedded picture, also when
    // another track names the same artwork.
    void albumCoverChoice()
    {
        TCoverIpod fixture;
        fixture.Add({QStringLiteral("One"), QStringLiteral("Ann"), QStringLiteral("Pad"), Qt::red, false});
        fixture.Add({QStringLiteral("Two"), QStringLiteral("Ann"), QStringLiteral("Pad"), QColor(), false});
        fixture.Add({QStringLiteral("Three"), QStringLiteral("Bob"), QStringLiteral("Shared"), Qt::green, false});
        fixture.Add({QStringLiteral("Four"), QStringLiteral("Bob"), QStringLiteral("Shared"), QColor(), false});
        // 200 x 160 stored with 40 rows of padding: a 200 x 120 picture,
        // smaller than track two's 170 x 170.
        fixture.Artwork.Images[0].Refs = {TPhotoRef{1029, QStringLiteral(":F1029_1.ithmb"), 0, 80000, 200, 160, 40, 0, 2}};
        // Track four names track three's artwork, whose block is past the
        // end of its file.
        fixture.Artwork.Images[1].Refs = {TPhotoRef{1029, QStringLiteral(":F1029_1.ithmb"), 900000, 80000, 200, 200, 0, 0, 2}};
        fixture.Music.Tracks[3].ArtworkId = fixture.Music.Tracks[2].ArtworkId;
        fixture.Write();
        AddApic(fixture.Ipod.Root + QStringLiteral("/iPod_Control/Music/F00/T1.mp3"),
                {Encoded(Solid({170, 170}, Qt::blue), "JPEG")});
        AddApic(fixture.Ipod.Root + QStringLiteral("/iPod_Control/Music/F00/T3.mp3"),
                {Encoded(Solid({60, 60}, Qt::cyan), "JPEG")});
        TIpodMusicDb db(fixture.Ipod.Device.get());
        QVERIFY(db.LoadMediaLibrary(true));
        const QString target = fixture.Ipod.Temp.filePath(QStringLiteral("Out/"));
        QVERIFY(QDir().mkpath(target));
        db.TargetFolder = target;
        db.NamingScheme = 0;
        QCOMPARE(db.ExportTracks(), 4);
        db.ErrorLog.clear();
        TCoverArt art(fixture.Ipod.Device.get());
        QCOMPARE(art.SaveAlbumCovers(db), 2);
        QCOMPARE(ReadFile(target + QStringLiteral("Ann/Pad/cover.jpg")),
                 ReadEmbeddedCover(target + QStringLiteral("Ann/Pad/Two.mp3")).Bytes);
        QCOMPARE(ReadFile(target + QStringLiteral("Bob/Shared/cover.jpg")),
                 ReadEmbeddedCover(target + QStringLiteral("Bob/Shared/Four.mp3")).Bytes);
        QCOMPARE(db.ErrorLog, QString());
    }

    // Broken artwork costs one log line per album and no track.
    void damagedArtworkNeverStopsTheTransfer()
    {
        TCoverIpod fixture;
        for (int i = 0; i < 3; ++i)
            fixture.Add({QStringLiteral("T%1").arg(i), QStringLiteral("Ann"), QStringLiteral("Red"), Qt::red, false});
        fixture.Write();
        WriteFile(fixture.Ipod.Root + QStringLiteral("/iPod_Control/Artwork/F1029_1.ithmb"), "cut short");
        TIpodMusicDb db(fixture.Ipod.Device.get());
        QVERIFY(db.LoadMediaLibrary(true));
        const QString target = fixture.Ipod.Temp.filePath(QStringLiteral("Out/"));
        QVERIFY(QDir().mkpath(target));
        db.TargetFolder = target;
        db.NamingScheme = 0;
        QCOMPARE(db.ExportTracks(), 3);
        db.ErrorLog.clear();
        TCoverArt art(fixture.Ipod.Device.get());
        QCOMPARE(art.SaveAlbumCovers(db), 0);
        QCOMPARE(db.ErrorLog, QStringLiteral("\r\nCover unreadable: ") + target + QStringLiteral("Ann/Red"));
        QCOMPARE(FilesBelow(target), QStringList({"Ann/Red/T0.mp3", "Ann/Red/T1.mp3", "Ann/Red/T2.mp3"}));
    }
};

QTEST_GUILESS_MAIN(TestCovers)
#include "tst_covers.moc"
