// Reading the photo store "Photos.sqlite" of iOS devices, each generation of
// it, and exporting its full-size pictures.
#include "copyfaultplan.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "photossqlitewriter.h"
#include "testipod.h"

#include <QBuffer>
#include <QDirIterator>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

// Registering the type lets QTest::addColumn and QFETCH carry a TStoreGeneration through the data
// rows of eachGeneration.
Q_DECLARE_METATYPE(velmora::fixtures::TStoreGeneration)

namespace {

// Builds a JPEG filled with one colour whose hue is (seed * 53) % 360, so seed 1 gives hue 53 and
// seed 3 gives hue 159; different seeds or widths give different bytes, so a copied file can be
// matched to its source with a byte comparison.
QByteArray JpegFile(int seed, int w = 240, int h = 160)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 53) % 360, 180, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Renders every album as "Name(Count:ids)", with each id found by following the album's Indices
// into Photos; for example, an album "Holidays" with Count 2 whose indices reach ImageIds 1 and 2
// becomes "Holidays(2:1,2)".
QString AlbumSummary(const TIpodPhotoDb &db)
{
    QStringList albums;
    for (int a = 0; a < const_cast<TIpodPhotoDb &>(db).Albums.Count(); ++a) {
        const TPhotoAlbumItem &album = const_cast<TIpodPhotoDb &>(db).Albums.GetItem(a);
        QStringList ids;
        for (int index : album.Indices)
            ids << QString::number(db.Photos.GetItem(index).ImageId);
        // The number printed is album.Count, not the length of ids, so a summary check tests the
        // stored count and the member list separately.
        albums << album.Name + u'(' + QString::number(album.Count) + u':' + ids.join(u',') + u')';
    }
    return albums.join(QStringLiteral(" "));
}

} // namespace

class TestPhotoSqlite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before every test function and every data row. FDb is reset first because
    // it was built on a raw pointer from the previous FIpod's Device, and it must go before that
    // device does.
    void init()
    {
        FDb.reset();
        FIpod = std::make_unique<TTestIpod>();
        QVERIFY(FIpod->Connected);
        FDb = std::make_unique<TIpodPhotoDb>(FIpod->Device.get(), true);
    }

    void eachGeneration_data()
    {
        QTest::addColumn<TStoreGeneration>("generation");
        QTest::addColumn<bool>("namesCleared"); // Z_PRIMARYKEY names nothing
        QTest::addRow("entities named, GenerateAsset included") << TStoreGeneration::Named << false;
        QTest::addRow("no GenerateAsset, join table Z_6ASSETS") << TStoreGeneration::Unnamed6 << false;
        QTest::addRow("no GenerateAsset, join table Z_8ASSETS") << TStoreGeneration::Unnamed8 << false;
        QTest::addRow("no GenerateAsset, join table Z_11ASSETS") << TStoreGeneration::Unnamed11 << false;
        QTest::addRow("no GenerateAsset, none of the known join tables") << TStoreGeneration::UnnamedOther << false;
        QTest::addRow("no entity named at all, Z_8ASSETS") << TStoreGeneration::Unnamed8 << true;
        QTest::addRow("Album 26, GenericAsset 34, Asset 35") << TStoreGeneration::GenericAsset34 << false;
        QTest::addRow("ZASSET, Asset 3, Album 28") << TStoreGeneration::Asset3 << false;
        QTest::addRow("ZASSET, no entity named") << TStoreGeneration::Asset3 << true;
    }

    // Each row writes the same four assets and five albums in one store layout and expects the
    // same library to be loaded from all of them.
    void eachGeneration()
    {
        QFETCH(TStoreGeneration, generation);
        QFETCH(bool, namesCleared);
        TPhotosSqliteWriter store(generation);
        // With PrimaryKeys emptied, the store names no entities, and the reader must still find
        // the asset, album and join tables.
        if (namesCleared)
            store.PrimaryKeys.clear();
        // Asset 3 is the only one with a fifth field set, and it is missing from the result: three
        // pictures load, with ids 1, 2 and 4.
        store.Assets = {{1, 0, "DCIM/100APPLE", "IMG_0001.JPG"},
                        {2, 1, "DCIM/100APPLE", "IMG_0002.JPG"},
                        {3, 2, "DCIM/100APPLE", "IMG_0003.MOV", 3},
                        {4, 3, "DCIM/101APPLE", "IMG_0004.JPG"}};
        // The expected summary shows the rules: member 3 drops out of Holidays because it was not
        // loaded; the unknown id 999 is ignored; nameless albums become "Photo Album 1" and "Photo
        // Album 2" in order, and the empty one is still listed; the album whose third field is 5
        // is left out, while 2 and 1550 are kept.
        store.Albums = {{10, "Holidays", 2, {1, 2, 3}},
                        {11, "", 2, {2, 999}},
                        {12, "", 2, {}},
                        {13, "Synced", 1550, {4}},
                        {14, "Smart", 5, {1}}};
        Install(store);
        QVERIFY2(FDb->LoadPhotoLibrary(), qPrintable(FDb->ErrorLog));
        QVERIFY(FDb->HasFullSizeFiles);
        QCOMPARE(FDb->Photos.Count(), 3);
        QCOMPARE(FDb->Photos.CheckedCount, 3);
        // "Pictures" always comes first and holds every loaded picture, so the album indices below
        // count it as 0.
        QCOMPARE(AlbumSummary(*FDb), QStringLiteral("Pictures(3:1,2,4) Holidays(2:1,2) Photo Album 1(1:2) "
                                                    "Photo Album 2(0:) Synced(1:4)"));
        const TPhotoItem &second = FDb->Photos.GetItem(1);
        QCOMPARE(second.ImageId, 2u);
        // The item's Name is its id as text, and Path is the folder and file name joined by a
        // slash.
        QCOMPARE(second.Name, QStringLiteral("2"));
        QCOMPARE(second.Path, QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"));
        QVERIFY(second.Checked);
        // In two albums: the later one.
        QCOMPARE(second.AlbumIndex, 2);
        // Id 1 is only in Holidays, at index 1; id 4 is only in Synced, at index 4.
        QCOMPARE(FDb->Photos.GetItem(0).AlbumIndex, 1);
        QCOMPARE(FDb->Photos.GetItem(2).AlbumIndex, 4);
        QVERIFY(FDb->ExportFormat.FormatId == 0 && FDb->ExportFormat.FileName.isEmpty());
    }

    // With no albums in the store, only the Pictures album is built.
    void aLibraryWithoutAlbums()
    {
        TPhotosSqliteWriter store(TStoreGeneration::Named);
        store.Assets = {{5, 0, "DCIM/100APPLE", "A.JPG"}, {6, 1, "DCIM/100APPLE", "B.JPG"}};
        Install(store);
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(AlbumSummary(*FDb), QStringLiteral("Pictures(2:5,6)"));
    }

    // Of the two assets with a sixth field, the one carrying 1 is dropped everywhere, including
    // from Pets, and the one carrying 2 stays: Pictures(2:1,3), Pets(1:1).
    void trashedPicturesAreLeftOut()
    {
        TPhotosSqliteWriter store(TStoreGeneration::Asset3);
        store.Assets = {{1, 0, "DCIM/100APPLE", "A.JPG"}, {2, 1, "DCIM/100APPLE", "B.JPG", 0, 1},
                        {3, 2, "DCIM/100APPLE", "C.JPG", 0, 2}};
        store.Albums = {{10, "Pets", 2, {1, 2}}};
        Install(store);
        QVERIFY(FDb->LoadPhotoLibrary());
        QCOMPARE(AlbumSummary(*FDb), QStringLiteral("Pictures(2:1,3) Pets(1:1)"));
    }

    // A hidden picture is kept out of Pictures and Pets and gets a "Hidden" album of its own. A
    // trashed album disappears completely. The HEIC and the video are listed like any other
    // picture.
    void trashedAlbumsHiddenPicturesAndVideos()
    {
        TPhotosSqliteWriter store(TStoreGeneration::Asset3);
        TStoreAsset hidden{4, 3, "DCIM/100APPLE", "D.JPG"};
        hidden.Hidden = 1;
        TStoreAsset video{5, 4, "DCIM/100APPLE", "E.MOV"};
        video.Kind = 1;
        store.Assets = {{1, 0, "DCIM/100APPLE", "A.JPG"}, {2, 1, "DCIM/100APPLE", "B.HEIC"}, hidden, video};
        TStoreAlbum trashed{11, "Old trip", 2, {1}};
        trashed.Trashed = 1;
        store.Albums = {{10, "Pets", 2, {1, 4, 5}}, trashed};
        Install(store);
        QVERIFY(FDb->LoadPhotoLibrary());
        // The album in the trash is gone; the hidden picture is in "Hidden"
        // only; the video is listed like a picture.
        QCOMPARE(AlbumSummary(*FDb), QStringLiteral("Pictures(3:1,2,5) Pets(2:1,5) Hidden(1:4)"));
        // Listed, but not ticked: a hidden picture is copied only on demand.
        QCOMPARE(FDb->Photos.Count(), 4);
        // Item 2 is the hidden one; its AlbumIndex 2 points to Hidden, which follows Pictures (0)
        // and Pets (1).
        QCOMPARE(FDb->Photos.GetItem(2).Checked, false);
        QCOMPARE(FDb->Photos.GetItem(2).AlbumIndex, 2);
        QCOMPARE(FDb->Photos.CheckedCount, 3);
        QCOMPARE(FDb->Photos.GetItem(3).Path, QStringLiteral("DCIM/100APPLE/E.MOV"));
        QVERIFY(FDb->Photos.GetItem(3).Checked);
    }

    // Only IMG_0001 and IMG_0042 exist on the volume, so the other 40 assets are listed but cannot
    // be copied.
    void originalsNotOnTheDeviceAreCountedApart()
    {
        // Forty pictures whose originals are kept in the cloud, two on the
        // device: the two are copied, the forty counted and listed once each,
        // and the run is not stopped by them.
        TPhotosSqliteWriter store(TStoreGeneration::Asset3);
        for (int i = 1; i <= 42; ++i)
            store.Assets << TStoreAsset{i, i - 1, "DCIM/100APPLE", QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))};
        Install(store);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), JpegFile(1));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0042.JPG"), JpegFile(2));
        QVERIFY(FDb->LoadPhotoLibrary());
        QString target = FIpod->Temp.filePath(QStringLiteral("Out"));
        QVERIFY(FDb->PrepareTarget(target));
        QCOMPARE(FDb->ExportPictures(), 2);
        QCOMPARE(FDb->ExportResult.NotOnDevice, 40);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("IMG_0042.JPG")));
        // Missing originals are not counted toward the error limit: there is no "Too many error"
        // stop, one ": not on this device" line per missing file, each name only once, and no ":
        // Error " lines.
        QVERIFY2(!FDb->ErrorLog.contains(QStringLiteral("Too many error")), qPrintable(FDb->ErrorLog));
        QCOMPARE(FDb->ErrorLog.count(QStringLiteral(": not on this device")), 40);
        QCOMPARE(FDb->ErrorLog.count(QStringLiteral("IMG_0002.JPG")), 1);
        QVERIFY(!FDb->ErrorLog.contains(QStringLiteral(": Error ")));
    }

    // A colon in a Photos.sqlite name is part of the file name: the copy,
    // the "not on this device" check and the preview all read that file,
    // so a copy that fails on it is a failure, not a missing original.
    void aNameWithAColonIsOneFile()
    {
        TPhotosSqliteWriter store(TStoreGeneration::Asset3);
        store.Assets = {{1, 0, "DCIM/100APPLE", "Side A: Dawn.JPG"}};
        Install(store);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/Side A: Dawn.JPG"), JpegFile(3));
        QVERIFY(FDb->LoadPhotoLibrary());
        // The device path is the asset's folder and name behind a leading slash, with the colon
        // kept as part of the file name.
        QCOMPARE(FDb->FullSizeDevicePath(FDb->Photos.GetItem(0)), QStringLiteral("/DCIM/100APPLE/Side A: Dawn.JPG"));
        QVERIFY(!FDb->ReadFullSizePreview(FDb->Photos.GetItem(0)).isNull());
        QString target = FIpod->Temp.filePath(QStringLiteral("Out"));
        QVERIFY(FDb->PrepareTarget(target));
        // The constructor arguments of the plan are taken as they stand. The plan is installed
        // only for the first export and removed right after it, so the second export runs without
        // faults.
        TCopyFaultPlan plan(TFault::ReadIoError, 1, 1, true);
        SetCopyFaults(&plan);
        const int copied = FDb->ExportPictures();
        SetCopyFaults(nullptr);
        QCOMPARE(copied, 0);
        // Strikes above zero shows that the injected read error actually hit the copy, so the
        // counts below come from a real failed read.
        QVERIFY(plan.Strikes > 0);
        // A read error on a file that exists counts as Failed, not as NotOnDevice, and its log
        // line carries ": Error ".
        QCOMPARE(FDb->ExportResult.NotOnDevice, 0);
        QCOMPARE(FDb->ExportResult.Failed, 1);
        QVERIFY2(FDb->ErrorLog.contains(QStringLiteral("Side A: Dawn.JPG: Error ")), qPrintable(FDb->ErrorLog));
        // Without the fault it is copied under its own name.
        QCOMPARE(FDb->ExportPictures(), 1);
        QCOMPARE(ReadFile(target + QStringLiteral("Side A: Dawn.JPG")), JpegFile(3));
    }

    // The offset of thumbnail index 3 is 3 * blockSize: 3 * 8220 = 24660, 3 * 28828 = 86484 and 3
    // * 12668 = 38004.
    void previewOffsetsInTheNamedFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("formatId");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<quint32>("offset"); // of thumbnail index 3
        QTest::addRow("64 x 64: 3309.ithmb") << "3309.ithmb" << 3309 << 8220 << 24660u;
        QTest::addRow("120 x 120: 4031.ithmb") << "4031.ithmb" << 4031 << 28828 << 86484u;
        QTest::addRow("80 x 79: 79x79.ithmb") << "79x79.ithmb" << 3011 << 12668 << 38004u;
    }

    void previewOffsetsInTheNamedFile()
    {
        QFETCH(QString, file);
        QFETCH(int, formatId);
        QFETCH(int, blockSize);
        QFETCH(quint32, offset);
        TPhotosSqliteWriter store(TStoreGeneration::Named);
        // The asset's second field, 3, is the thumbnail index that gives PreviewOffset.
        store.Assets = {{7, 3, "DCIM/100APPLE", "IMG_0007.JPG"}};
        Install(store);
        // Four blocks: a picture's pixels, then 28 bytes that are none.
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(QColor(200, 40, 40));
        // Index 3 is the fourth block, so three zero blocks come first. For 3309, the fourth block
        // is 64 * 64 * 2 = 8192 bytes of 5-6-5 pixels plus 28 filler bytes, which makes the block
        // size of 8220.
        QByteArray blocks(blockSize * 3, '\0');
        if (formatId == 3309)
            blocks += Rgb565Block(picture) + QByteArray(28, '\x55');
        else
            blocks += QByteArray(blockSize, '\0');
        WriteFile(FIpod->Root + QStringLiteral("/PhotoData/Thumbnails/") + file, blocks);
        QVERIFY(FDb->LoadPhotoLibrary());
        // The format is chosen from which file is in PhotoData/Thumbnails; only that file is
        // written for each row.
        QCOMPARE(FDb->PreviewFormat.FormatId, formatId);
        QCOMPARE(FDb->PreviewFormat.BlockSize, blockSize);
        QCOMPARE(FDb->Photos.GetItem(0).PreviewOffset, offset);
        const QImage preview = FDb->ReadPreviewPicture(FDb->Photos.GetItem(0));
        QVERIFY(!preview.isNull());
        if (formatId == 3309) {
            // The words of a mounted volume are read as 5-6-5.
            QVERIFY(qRed(preview.pixel(10, 10)) > 150 && qGreen(preview.pixel(10, 10)) < 100);
        }
    }

    // Without an .ithmb file, PreviewFormat stays empty with BlockSize 0, and the preview is made
    // from the full-size JPEG at the size of the Photos thumbnail cell.
    void previewsFromFullSizeFilesWithoutAThumbnailFile()
    {
        TPhotosSqliteWriter store(TStoreGeneration::Asset3);
        store.Assets = {{1, 0, "DCIM/100APPLE", "IMG_0001.JPG"}};
        Install(store);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), JpegFile(1));
        QVERIFY(FDb->LoadPhotoLibrary());
        QVERIFY(FDb->PreviewFormat.FileName.isEmpty());
        QCOMPARE(FDb->PreviewFormat.BlockSize, 0);
        const QImage preview = FDb->ReadPreviewPicture(FDb->Photos.GetItem(0));
        QVERIFY(!preview.isNull());
        QCOMPARE(preview.size(), QSize(FDb->Photos.ThumbnailWidth, FDb->Photos.ThumbnailHeight));
        // The middle of the cell holds the picture's colour, not the white ground.
        const QRgb middle = preview.pixel(preview.width() / 2, preview.height() / 2);
        // JpegFile(1) was filled with hue 53, and JPEG compression shifts the colour only a
        // little, hence the tolerance of 12 on red.
        QVERIFY(qAbs(qRed(middle) - qRed(QColor::fromHsv(53, 180, 200).rgb())) < 12);
    }

    void aDamagedStoreFallsBackToThePhotoDatabase_data()
    {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<bool>("photoDatabase");
        QTest::addColumn<bool>("loaded");
        QTest::addRow("not a database, a Photo Database beside it") << QByteArray("junk junk junk") << true << true;
        QTest::addRow("not a database, nothing else") << QByteArray("junk junk junk") << false << false;
        QTest::addRow("a store that fails half way") << QByteArray() << false << false;
    }

    void aDamagedStoreFallsBackToThePhotoDatabase()
    {
        QFETCH(QByteArray, store);
        QFETCH(bool, photoDatabase);
        QFETCH(bool, loaded);
        const QString path = FIpod->Root + QStringLiteral("/PhotoData/Photos.sqlite");
        // An empty store in the row selects a store that is a valid SQLite file but fails part way
        // through loading, not raw junk bytes.
        if (store.isEmpty()) {
            // Pictures are read, then the members query fails: the join
            // table is Z_7ASSETS while the store names album entity 6.
            TPhotosSqliteWriter broken(TStoreGeneration::Named);
            broken.Assets = {{1, 0, "DCIM", "A.JPG"}};
            broken.AlbumEntity = 7;
            // Write returns an empty string on success, as Install also checks.
            QVERIFY(broken.Write(path).isEmpty());
        } else {
            WriteFile(path, store);
        }
        if (photoDatabase) {
            // The older Photo Database holds image 77 in "Photo Library"; when Photos.sqlite
            // cannot be used, it is the library that gets loaded.
            TPhotoDbWriter writer;
            TDbImage image;
            image.Id = 77;
            image.Refs = {{1024, ":Thumbs:F1024_1.ithmb", 0, 153600, 320, 240},
                          {1028, ":Thumbs:F1028_1.ithmb", 0, 20000, 100, 100}};
            writer.Images = {image};
            writer.Albums = {{QStringLiteral("Photo Library"), {77}}};
            WriteFile(FIpod->Root + QStringLiteral("/Photos/Photo Database"), writer.Build());
        }
        // The bytes are taken before loading so the check below can show that opening the store
        // did not change the file.
        const QByteArray before = ReadFile(path);
        // In the half-way row, the pictures already read are not kept: the load reports false and
        // Photos is empty.
        QCOMPARE(FDb->LoadPhotoLibrary(), loaded);
        if (photoDatabase) {
            QCOMPARE(FDb->Photos.Count(), 1);
            QCOMPARE(FDb->Photos.GetItem(0).ImageId, 77u);
        } else {
            QCOMPARE(FDb->Photos.Count(), 0);
        }
        // The store on the volume is read, never written.
        QCOMPARE(ReadFile(path), before);
        // SQLite creates -wal, -shm or -journal files beside a database when it writes to it, so
        // their absence shows the store was opened without writing.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-shm")));
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
    }

    void exportCopiesTheFullSizeFiles()
    {
        TPhotosSqliteWriter store(TStoreGeneration::GenericAsset34);
        store.Assets = {{1, 0, "DCIM/100APPLE", "IMG_0001.JPG"},
                        {2, 1, "DCIM/101APPLE", "IMG_0001.JPG"},
                        {3, 2, "DCIM/101APPLE", "IMG_0003.JPG"}};
        // The colon in the album name becomes an underscore in the folder name ("Trip_ day 1"),
        // while the colon in a file name is kept, as aNameWithAColonIsOneFile shows.
        store.Albums = {{10, "Trip: day 1", 2, {3}}};
        Install(store);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), JpegFile(1));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0001.JPG"), JpegFile(2, 300));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0003.JPG"), JpegFile(3));
        QVERIFY(FDb->LoadPhotoLibrary());
        QString target = FIpod->Temp.filePath(QStringLiteral("Out"));
        QVERIFY(FDb->PrepareTarget(target));
        QStringList reports;
        // OnProgress reports the source file name, so both IMG_0001.JPG copies are reported under
        // the same name even though they are saved under different ones.
        FDb->OnProgress = [&](const QString &name) { reports << name; };
        QCOMPARE(FDb->ExportPictures(), 3);
        QCOMPARE(reports, (QStringList{"IMG_0001.JPG", "IMG_0001.JPG", "IMG_0003.JPG"}));
        QStringList files;
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(target).relativeFilePath(it.next());
        files.sort();
        QCOMPARE(files, (QStringList{"1_IMG_0001.JPG", "IMG_0001.JPG", "Trip_ day 1/IMG_0003.JPG"}));
        // The second picture in order, from 101APPLE with seed 2 and width 300, is the one renamed
        // with the "1_" prefix; the first keeps its own name.
        QCOMPARE(ReadFile(target + QStringLiteral("1_IMG_0001.JPG")), JpegFile(2, 300));
        // Files that are already in the target are not copied again, and skipping them writes
        // nothing to the log.
        QCOMPARE(FDb->ExportPictures(), 0);
        QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));
    }

private:
    void Install(const TPhotosSqliteWriter &store)
    {
        const QString failure = store.Write(FIpod->Root + QStringLiteral("/PhotoData/Photos.sqlite"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // FDb is declared after FIpod, so it is destroyed first, before the device whose raw pointer
    // it holds.
    std::unique_ptr<TTestIpod> FIpod;
    std::unique_ptr<TIpodPhotoDb> FDb;
};

QTEST_GUILESS_MAIN(TestPhotoSqlite)
#include "tst_photosqlite.moc"
