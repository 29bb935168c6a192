// Reading the Photo Database of a classic iPod: pictures, formats, albums.
#include "testipod.h"
#include "photodb.h"
#include "photodbwriter.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// A picture as an iPod video keeps it: 720 x 480 (1019), 320 x 240 (1024),
// 100 x 100 (1028) blocks.
TDbImage VideoPicture(quint32 id, int index)
{
    // Each reference is format id, file, offset, byte size, width and height. Each block size is
    // width times height times two bytes, and the offset places picture `index` in its own block
    // of a shared file. For example, index 2 in 1019 starts at 2 × 691200 = 1382400.
    TDbImage image;
    image.Id = id;
    image.Refs = {{1019, QStringLiteral(":Thumbs:F1019_1.ithmb"), quint32(index * 691200), 691200, 720, 480},
                  {1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), quint32(index * 153600), 153600, 320, 240},
                  {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(index * 20000), 20000, 100, 100}};
    return image;
}
} // namespace

class TestPhotoDb : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The database holds a pointer to the fixture's device, so it is destroyed before the
        // fixture it points into is replaced.
        FDb.reset();
        FFixture = std::make_unique<TTestIpod>();
        QVERIFY(FFixture->Connected);
        FIpod = FFixture->Root;
        FDb = std::make_unique<TIpodPhotoDb>(FFixture->Device.get(), true);
    }

    void readsPicturesFormatsAndAlbums()
    {
        TPhotoDbWriter writer;
        writer.Images = {VideoPicture(64, 0), VideoPicture(65, 1), VideoPicture(66, 2)};
        // Moving the second picture's export block to file 2 at offset 0 yields FileNumber 2 and
        // an export FileCount of 2.
        writer.Images[1].Refs[0].FileName = QStringLiteral(":Thumbs:F1019_2.ithmb");
        writer.Images[1].Refs[0].Offset = 0;
        // Album "Holidays ☀" lists id 999, which no picture has.
        writer.Albums = {{QStringLiteral("Photo Library"), {64, 65, 66}}, {QStringLiteral("Holidays ☀"), {66, 64, 999}}};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->Photos.Count(), 3);
        QCOMPARE(FDb->Photos.CheckedCount, 3);
        // The export format is the 720-wide 1019 block. The 100-wide 1028 block becomes the
        // preview and sets the thumbnail cell width.
        QCOMPARE(FDb->ExportFormat.FormatId, 1019);
        QCOMPARE(FDb->ExportFormat.BlockSize, 691200);
        QCOMPARE(FDb->ExportFormat.Width, 720);
        QCOMPARE(FDb->ExportFormat.FileCount, 2);
        QCOMPARE(FDb->PreviewFormat.FormatId, 1028);
        QCOMPARE(FDb->PreviewFormat.BlockSize, 20000);
        QCOMPARE(FDb->Photos.ThumbnailWidth, 100);
        const TPhotoItem &second = FDb->Photos.GetItem(1);
        // A picture's Name is its image id written in decimal.
        QCOMPARE(second.Name, QStringLiteral("65"));
        QCOMPARE(second.FileNumber, 2);
        QCOMPARE(second.Offset, 0u);
        QCOMPARE(second.Size, 691200u);
        // The preview offset comes straight from the reference: index 1 × 20000.
        QCOMPARE(second.PreviewOffset, 20000u);
        QVERIFY(!FDb->HasFullSizeFiles);

        QCOMPARE(FDb->Albums.Count(), 2);
        // Indices are positions in Photos, in the order the album lists its ids.
        QCOMPARE(FDb->Albums.GetItem(0).Indices, (std::vector<int>{0, 1, 2}));
        const TPhotoAlbumItem &holidays = FDb->Albums.GetItem(1);
        QCOMPARE(holidays.Name, QStringLiteral("Holidays ☀"));
        // An id with no picture is left out, so every entry names a picture.
        QCOMPARE(holidays.Indices, (std::vector<int>{2, 0}));
        QCOMPARE(holidays.Count, 2);
        // Picture 66 (index 2) belongs to Holidays and gets AlbumIndex 1. Picture 65 appears only
        // in the first album and gets 0.
        QCOMPARE(FDb->Photos.GetItem(2).AlbumIndex, 1);
        QCOMPARE(FDb->Photos.GetItem(1).AlbumIndex, 0);
    }

    void fullSizeReferences()
    {
        TPhotoDbWriter writer;
        TDbImage image;
        image.Id = 7;
        // A format-0 reference with a colon-separated path and no size or dimensions turns on
        // HasFullSizeFiles and becomes the export format with block size 0.
        image.Refs = {{0, QStringLiteral(":Full Resolution:2009:1:1:IMG_0001.JPG"), 0, 0, 0, 0, 0, 0, 5},
                      {1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), 0, 153600, 320, 240}};
        writer.Images = {image};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QVERIFY(FDb->HasFullSizeFiles);
        QCOMPARE(FDb->ExportFormat.FormatId, 0);
        QCOMPARE(FDb->ExportFormat.BlockSize, 0);
        QCOMPARE(FDb->PreviewFormat.FormatId, 1024);
        QCOMPARE(FDb->Photos.Count(), 1);
        QCOMPARE(FDb->Photos.GetItem(0).Path, QStringLiteral(":Full Resolution:2009:1:1:IMG_0001.JPG"));
    }

    void equalWidthsTheFirstWins()
    {
        TPhotoDbWriter writer;
        TDbImage image;
        image.Id = 1;
        // 1024 and 1064 are both 320 wide; the one listed first becomes the export format.
        image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), 0, 153600, 320, 240},
                      {1064, QStringLiteral(":Thumbs:F1064_1.ithmb"), 0, 153600, 320, 240},
                      {1066, QStringLiteral(":Thumbs:F1066_1.ithmb"), 0, 8192, 64, 64}};
        writer.Images = {image};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->ExportFormat.FormatId, 1024);
        // 1066 is a preferred preview whatever the others' widths.
        QCOMPARE(FDb->PreviewFormat.FormatId, 1066);
        QCOMPARE(FDb->PreviewFormat.Width, 64);
    }

    void pictureWithOneUsableReferenceIsRemoved()
    {
        TPhotoDbWriter writer;
        TDbImage lonely = VideoPicture(2, 1);
        // Removing the 1019 reference leaves this picture without the export format chosen from
        // the others, so it is dropped and CheckedCount falls with Count.
        lonely.Refs.removeFirst(); // no export block
        writer.Images = {VideoPicture(1, 0), lonely, VideoPicture(3, 2)};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->Photos.Count(), 2);
        QCOMPARE(FDb->Photos.CheckedCount, 2);
        // With picture 2 removed, the third written picture moves up to index 1.
        QCOMPARE(FDb->Photos.GetItem(1).ImageId, 3u);
    }

    void sameExportAndPreviewFormatLoadsEmpty()
    {
        TPhotoDbWriter writer;
        TDbImage image;
        image.Id = 1;
        image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), 0, 153600, 320, 240}};
        // Both images carry only 1024, so export and preview would be the same format. Loading
        // still succeeds but keeps no pictures.
        writer.Images = {image, image};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->Photos.Count(), 0);
        QCOMPARE(FDb->Photos.CheckedCount, 0);
    }

    void fileNumbersFromNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        // The number is the digits after the last underscore. With no valid digits it becomes 1,
        // and with no underscore the leading digits ("3.ithmb") are used.
        QTest::addRow("numbered file") << ":Thumbs:F1019_2.ithmb" << 2;
        QTest::addRow("twelve") << ":Thumbs:F1019_12.ithmb" << 12;
        QTest::addRow("no number") << ":Thumbs:F1019_x.ithmb" << 1;
        QTest::addRow("no underscore") << "3.ithmb" << 3;
    }

    void fileNumbersFromNames()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        TPhotoDbWriter writer;
        TDbImage image = VideoPicture(1, 0);
        image.Refs[0].FileName = name;
        writer.Images = {image};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->Photos.GetItem(0).FileNumber, number);
        // With one picture, that file's number is the highest seen, so FileCount matches it (at
        // least 1).
        QCOMPARE(FDb->ExportFormat.FileCount, std::max(1, number));
    }

    void skippedAlbumsAndAlbumItems()
    {
        TPhotoDbWriter writer;
        writer.Images = {VideoPicture(1, 0), VideoPicture(2, 1)};
        TDbAlbum nameless;
        nameless.Name = QStringLiteral("no name object");
        nameless.ImageIds = {1};
        nameless.NoNameObject = true;
        TDbAlbum mixed;
        mixed.Name = QStringLiteral("Mixed");
        mixed.ImageIds = {2};
        mixed.ForeignItems = 2;
        // The album built without a name object is skipped entirely. Mixed keeps only its image
        // id: the two foreign items add no ids and no count.
        writer.Albums = {{QStringLiteral("Library"), {1, 2}}, nameless, mixed};
        Install(writer.Build());
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->Albums.Count(), 2);
        QCOMPARE(FDb->Albums.GetItem(1).Name, QStringLiteral("Mixed"));
        QCOMPARE(FDb->Albums.GetItem(1).ImageIds, (std::vector<quint32>{2}));
        QCOMPARE(FDb->Albums.GetItem(1).Count, 1);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("log");
        TPhotoDbWriter writer;
        writer.Images = {VideoPicture(1, 0)};
        const QByteArray good = writer.Build();
        // Overwrites the first occurrence of a four-byte tag with "xxxx". For "mhod" and "mhni"
        // that is the first picture's first data object or reference.
        auto broken = [&](const char *tag, const char *with) {
            QByteArray bytes = good;
            bytes.replace(bytes.indexOf(tag), 4, with);
            return bytes;
        };
        TPhotoDbWriter empty;
        QTest::addRow("no database") << QByteArray() << false
                                     << "\r\nRead DB fail: \r\nNot found: /Photos/Photo Database";
        QTest::addRow("file tag") << broken("mhfd", "xxxx") << true << "\r\nMHFD Err";
        QTest::addRow("image list tag") << broken("mhli", "xxxx") << true << "\r\nMHLI Err";
        QTest::addRow("first image") << broken("mhii", "xxxx") << true << "\r\nGet info: MHII err";
        QTest::addRow("first data object") << broken("mhod", "xxxx") << true << "\r\nGet info: MHOD";
        QTest::addRow("first reference") << broken("mhni", "xxxx") << true << "\r\nGet info: MHNI";
        QTest::addRow("zero images") << empty.Build() << true << "";
    }

    void failures()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, present);
        QFETCH(QString, log);
        // Without Install the fixture from init has no database file, giving the "Not found" row.
        if (present)
            Install(file);
        QVERIFY(!FDb->LoadPhotoLibrary());
        QCOMPARE(FDb->ErrorLog, log);
    }

    void damagedLengthsEndTheWalk_data()
    {
        QTest::addColumn<QByteArray>("file");
        TPhotoDbWriter writer;
        writer.Images = {VideoPicture(1, 0), VideoPicture(2, 1)};
        writer.Albums = {{QStringLiteral("Library"), {1, 2}}};
        const QByteArray good = writer.Build();
        // Writes a little-endian value at byte `at` of the tag's occurrence-th match, counting
        // from 0. Each search starts one byte past the previous match, so occurrence 1 patches the
        // second record.
        auto patched = [&](const char *tag, int occurrence, int at, quint32 value) {
            QByteArray bytes = good;
            int index = -1;
            for (int i = 0; i <= occurrence; ++i)
                index = int(bytes.indexOf(tag, index + 1));
            qToLittleEndian<quint32>(value, bytes.data() + index + at);
            return bytes;
        };
        QTest::addRow("zero-length holder") << patched("mhsd", 0, 8, 0);
        QTest::addRow("zero-length image") << patched("mhii", 1, 8, 0);
        QTest::addRow("zero-length data object") << patched("mhod", 1, 8, 0);
        QTest::addRow("huge holder count") << patched("mhfd", 0, 20, 0xFFFFFFFF);
        QTest::addRow("huge image count") << patched("mhli", 0, 8, 0xFFFFFFFF);
        QTest::addRow("huge object count") << patched("mhii", 0, 12, 0xFFFFFFFF);
        QTest::addRow("huge string length") << patched("mhod", 2, 24, 0xFFFFFFF0);
        QTest::addRow("huge album count") << patched("mhla", 0, 8, 0xFFFFFFFF);
        QTest::addRow("huge album item count") << patched("mhba", 0, 16, 0xFFFFFFFF);
        QTest::addRow("zero-length album item") << patched("mhia", 0, 8, 0);
        // Each truncation stops the file partway through a record: 20 bytes into the first
        // reference, or 30 bytes into the last data object.
        QTest::addRow("cut in an image") << good.left(good.indexOf("mhni") + 20);
        QTest::addRow("cut in a string") << good.left(good.lastIndexOf("mhod") + 30);
    }

    void damagedLengthsEndTheWalk()
    {
        QFETCH(QByteArray, file);
        // The bytes are parsed directly, without the file. The only checks are that no more
        // pictures appear than were written and that every album index is a valid position in
        // Photos.
        FDb->ParsePhotoDatabase(file);
        QVERIFY(FDb->Photos.Count() <= 2);
        for (int a = 0; a < FDb->Albums.Count(); ++a)
            for (int index : FDb->Albums.GetItem(a).Indices)
                QVERIFY(index >= 0 && index < FDb->Photos.Count());
    }

    // Many small album records whose header lengths all lead to one long
    // name and one long run of album items: each album reads only its own
    // bytes, so the names and ids read never outgrow the file.
    void albumsSharingOneNameAreNotReadAgain()
    {
        // Album i starts at 56 + 64i, and its header length is set to reach sharedAt = 56 + 300 ×
        // 64 = 19256, so all 300 headers lead to the same name and item run. Album 0 gets 19200,
        // album 299 gets 64. The file is 31292 bytes, while rereading the shared data per album
        // would give 300 × (8000 + 200) = 2460000.
        constexpr int albums = 300;
        constexpr int albumBytes = 64;
        constexpr int nameBytes = 8000;
        constexpr int items = 200;
        auto put = [](QByteArray &bytes, int at, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + at); };
        QByteArray header(28, '\0');
        header.replace(0, 4, "mhfd");
        put(header, 4, 28);
        put(header, 20, 1);
        QByteArray holder(16, '\0');
        holder.replace(0, 4, "mhsd");
        put(holder, 4, 16);
        // The holder's total length at byte 8 is filled in once the body size is known.
        put(holder, 12, 2);
        QByteArray list(12, '\0');
        list.replace(0, 4, "mhla");
        put(list, 4, 12);
        put(list, 8, albums);
        const int firstAlbum = 28 + 16 + 12;
        const int sharedAt = firstAlbum + albums * albumBytes;
        QByteArray body;
        for (int i = 0; i < albums; ++i) {
            QByteArray album(albumBytes, '\0');
            album.replace(0, 4, "mhba");
            put(album, 4, quint32(sharedAt - (firstAlbum + i * albumBytes)));
            // The total length at byte 8 is 64, so each album's own bytes end well before the
            // shared records its header length points to.
            put(album, 8, albumBytes);
            put(album, 16, items);
            body += album;
        }
        QByteArray name(24 + 12 + nameBytes, 'n');
        name.replace(0, 4, "mhod");
        put(name, 4, 24);
        // The object is 24 header bytes, 12 bytes of string header and 8000 'n' characters. Type 1
        // is at byte 12, and the string length is at byte 24.
        put(name, 8, quint32(name.size()));
        qToLittleEndian<quint16>(1, name.data() + 12);
        put(name, 24, nameBytes);
        body += name;
        for (int k = 0; k < items; ++k) {
            QByteArray item(20, '\0');
            item.replace(0, 4, "mhia");
            put(item, 4, 20);
            put(item, 8, 20);
            // Each 20-byte album item carries its id, 0 to 199, at byte 16.
            put(item, 16, quint32(k));
            body += item;
        }
        put(holder, 8, quint32(16 + list.size() + body.size()));
        const QByteArray file = header + holder + list + body;

        FDb->ParsePhotoDatabase(file);
        qint64 read = 0;
        for (int a = 0; a < FDb->Albums.Count(); ++a)
            read += FDb->Albums.GetItem(a).Name.size() + qint64(FDb->Albums.GetItem(a).ImageIds.size());
        QVERIFY2(read <= file.size(), qPrintable(QStringLiteral("%1 characters and ids from a file of %2 bytes")
                                                     .arg(read)
                                                     .arg(file.size())));
    }

    void previewCells_data()
    {
        QTest::addColumn<int>("formatId");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("cell");
        // 1015, 3011 and 4031 get fixed cells. Any other format uses its own width and height (100
        // x 77 here), and with width 0 the cell falls back to 64 x 64. Height is 77 in every row,
        // so only the generic rows can show it.
        QTest::addRow("1015") << 1015 << 130 << QSize(119, 88);
        QTest::addRow("3011") << 3011 << 80 << QSize(75, 75);
        QTest::addRow("4031") << 4031 << 120 << QSize(120, 120);
        QTest::addRow("other with a width") << 1028 << 100 << QSize(100, 77);
        QTest::addRow("other without") << 9999 << 0 << QSize(64, 64);
    }

    void previewCells()
    {
        QFETCH(int, formatId);
        QFETCH(int, width);
        QFETCH(QSize, cell);
        FDb->PreviewFormat.FormatId = formatId;
        FDb->PreviewFormat.Width = width;
        FDb->PreviewFormat.Height = 77;
        FDb->SetPreviewCell();
        QCOMPARE(QSize(FDb->Photos.ThumbnailWidth, FDb->Photos.ThumbnailHeight), cell);
    }

    void namedFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("formatId");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<QSize>("size");
        // The format is taken from the file name, with the extension matched case-insensitively.
        // An empty name leaves id 3011 with zero block size and size.
        QTest::addRow("79x79") << "79x79.ithmb" << 3011 << 12668 << QSize(80, 79);
        QTest::addRow("4031 in capitals") << "4031.ITHMB" << 4031 << 28828 << QSize(120, 120);
        QTest::addRow("3309") << "3309.ithmb" << 3309 << 8220 << QSize(64, 64);
        QTest::addRow("none") << "" << 3011 << 0 << QSize(0, 0);
    }

    void namedFormats()
    {
        QFETCH(QString, name);
        QFETCH(int, formatId);
        QFETCH(int, blockSize);
        QFETCH(QSize, size);
        TPhotoInfo format;
        format.NamedFile = true;
        format.FileName = name;
        format.FileCount = 5;
        TIpodPhotoDb::ApplyFormatTable(format);
        QCOMPARE(format.FormatId, formatId);
        QCOMPARE(format.BlockSize, blockSize);
        QCOMPARE(QSize(format.Width, format.Height), size);
    }

private:
    void Install(const QByteArray &file)
    {
        // The fixture's root plus the path that the "Not found" log line names.
        WriteFile(FIpod + QStringLiteral("/Photos/Photo Database"), file);
    }

    // Members are destroyed in reverse order, so FDb goes before the fixture whose device it
    // points to.
    std::unique_ptr<TTestIpod> FFixture;
    QString FIpod;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

QTEST_GUILESS_MAIN(TestPhotoDb)
#include "tst_photodb.moc"
