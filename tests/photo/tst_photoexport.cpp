// Writing the checked pictures and camera photos of a mounted iPod into a
// folder: decoded thumbnails as JPEG, full-size files, the camera roll.
#include "filecopy.h"
#include "filetree.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "testipod.h"

#include <QBuffer>
#include <QDirIterator>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {

// Builds a gradient test image: red follows x and is shifted by seed*40, green follows y, and blue
// is seed*90 mod 256. For example, seed 0 at x=0 gives red 0 and blue 0, while seed 1 gives red 40
// and blue 90. Different seeds therefore give pictures with different bytes.
QImage Picture(int seed, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 255 / w + seed * 40) % 256, y * 255 / h, (seed * 90) % 256));
    return image;
}

// Width/Height give the size stored in the thumbnail block, and OutWidth/OutHeight the size the
// exported JPEG must have. BlockSize is the per-picture block length written into the database.
struct TLayout {
    int Width, Height;       // block picture
    int OutWidth, OutHeight; // exported picture
    int BlockSize;
};

// Block sizes come from the stored dimensions at two bytes per pixel: 720*480*2 = 691200,
// 176*132*2 = 46464, 320*240*2 = 153600. Format 1081 has BlockSize 0 because its blocks are JPEG
// data of varying length. Any other id falls back to the 320x240 layout.
TLayout LayoutOf(int formatId)
{
    switch (formatId) {
    // For this format the stored 720x480 picture is expected to be exported at 640x480. Every
    // other format keeps its stored size.
    case 1019: return {720, 480, 640, 480, 691200};
    case 1067: return {720, 480, 720, 480, 691200};
    case 1023: return {176, 132, 176, 132, 46464};
    case 1081: return {640, 480, 640, 480, 0};
    default: return {320, 240, 320, 240, 153600};
    }
}

// Encodes a picture into the block layout of the given format id, using the fixture encoders. For
// 1081 it encodes a JPEG at quality 75 instead, and the export test expects those bytes back
// unchanged.
QByteArray BlockOf(int formatId, const QImage &picture)
{
    switch (formatId) {
    case 1019: return InterlacedUyvyBlock(picture);
    case 1067: return Planar420Block(picture);
    case 1023: return SwappedRgb565Block(picture);
    case 1081: {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 75);
        return bytes;
    }
    default: return Rgb565Block(picture);
    }
}

// The start-of-frame marker of a JPEG file (0xC0 baseline, 0xC2
// progressive) and its quantisation tables; 0 when none is found.
int FrameMarker(const QByteArray &jpeg, QByteArray *tables = nullptr)
{
    // Scanning starts at offset 2, past the two-byte start-of-image marker. Each segment is a 0xFF
    // byte, a marker byte and a big-endian length that counts its own two length bytes but not the
    // marker. The loop stops at the first byte that is not 0xFF, or when fewer than four bytes
    // remain.
    qsizetype i = 2;
    while (i + 4 <= jpeg.size() && quint8(jpeg[i]) == 0xFF) {
        const int marker = quint8(jpeg[i + 1]);
        const int length = quint8(jpeg[i + 2]) << 8 | quint8(jpeg[i + 3]);
        // Each quantisation-table segment (0xDB) is copied whole, marker included, in file order.
        // This lets two files be compared table by table.
        if (marker == 0xDB && tables)
            *tables += jpeg.mid(i, 2 + length);
        // Every SOFn marker in 0xC0..0xCF counts as a frame start except 0xC4, 0xC8 and 0xCC,
        // which share that range without being frames. Tables that come after the frame marker are
        // never collected.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        i += 2 + length;
    }
    return 0;
}

int LogLines(const QString &log, const QString &text)
{
    // Each log entry is expected to start with CRLF. Counting "\r\n" plus the text therefore
    // counts whole entries that begin with that text, not matches in the middle of a line.
    return int(log.count(QStringLiteral("\r\n") + text));
}

} // namespace

class TestPhotoExport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // FDb is reset before FIpod is replaced because the database is built over a raw pointer to
    // the iPod's device. Destroying the device first would leave that pointer dangling while the
    // old database is torn down. Every test starts with a connected test iPod, an empty Out/
    // target path inside its temp folder, and no recorded progress reports.
    void init()
    {
        FDb.reset();
        FIpod = std::make_unique<TTestIpod>();
        QVERIFY(FIpod->Connected);
        // The database is opened over the new device; the bool argument's meaning is not shown
        // here.
        FDb = std::make_unique<TIpodPhotoDb>(FIpod->Device.get(), true);
        FTarget = FIpod->Temp.filePath(QStringLiteral("Out/"));
        FReports.clear();
    }

    void safeFolderNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folder");
        QTest::addRow("50 characters: the first 41, trimmed")
            << QStringLiteral("Summer holidays in Brittany with the cousins 2019") + QStringLiteral("x")
            << QStringLiteral("Summer holidays in Brittany with the cous");
        QTest::addRow("a cut that ends in blanks is trimmed")
            << QString(40, u'a') + QStringLiteral("      tail") << QString(40, u'a');
        QTest::addRow("41 characters stay whole") << QString(41, u'b') << QString(41, u'b');
        QTest::addRow("42 characters are cut") << QString(42, u'c') << QString(41, u'c');
        QTest::addRow("colon and question mark") << QStringLiteral("Trip: where?") << QStringLiteral("Trip_ where_");
        QTest::addRow("every refused character")
            << QStringLiteral("a\"b*c/d:e<f>g?h\\i|j") << QStringLiteral("a_b_c_d_e_f_g_h_i_j");
        QTest::addRow("empty") << QString() << QStringLiteral("Album_Unknown");
        QTest::addRow("blanks only") << QStringLiteral("   ") << QString();
        QTest::addRow("blanks around a name") << QStringLiteral("  Pets ") << QStringLiteral("Pets");
        QTest::addRow("control characters, NUL included")
            << QStringLiteral("Pets") + QChar(0) + QStringLiteral("2019") + QChar(0x01) + QChar(0x7F) + QChar(u'\t') + u'x'
            << QStringLiteral("Pets_2019___x");
        QTest::addRow("a step up names no folder") << QStringLiteral("..") << QStringLiteral("__");
    }

    void safeFolderNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, folder);
        QCOMPARE(TIpodPhotoDb::SafeFolderName(name), folder);
    }

    // An empty expected suffix means the picture goes straight into the target folder. That
    // happens when album folders are off, when AlbumIndex is 0, or when the album name trims to
    // nothing. An unnamed album still gets Album_Unknown/.
    void albumFolders_data()
    {
        QTest::addColumn<bool>("useAlbumFolders");
        QTest::addColumn<int>("albumIndex");
        QTest::addColumn<QString>("albumName");
        QTest::addColumn<QString>("expected");
        QTest::addRow("album folders off") << false << 1 << "Pets" << "";
        QTest::addRow("in no album") << true << 0 << "Pets" << "";
        QTest::addRow("in an album") << true << 1 << "Pets" << "Pets/";
        QTest::addRow("an album without a name") << true << 1 << "" << "Album_Unknown/";
        QTest::addRow("an album named with blanks only") << true << 1 << "   " << "";
    }

    void albumFolders()
    {
        QFETCH(bool, useAlbumFolders);
        QFETCH(int, albumIndex);
        QFETCH(QString, albumName);
        QFETCH(QString, expected);
        // Album 0 is the library itself, so AlbumIndex 1 points at the album named by the row.
        // AlbumFolder is expected to create the folder it returns, which the isDir check below
        // confirms.
        FDb->Albums.Add().Name = QStringLiteral("Photo Library");
        FDb->Albums.Add().Name = albumName;
        QVERIFY(QDir().mkpath(FTarget));
        FDb->TargetFolder = FTarget;
        FDb->UseAlbumFolders = useAlbumFolders;
        TPhotoItem photo;
        photo.AlbumIndex = albumIndex;
        QCOMPARE(FDb->AlbumFolder(photo), FTarget + expected);
        QVERIFY(QFileInfo(FTarget + expected).isDir());
    }

    // Expected results of TargetSizeEstimate. A non-zero CheckedSize is used as it stands.
    // Otherwise the estimate is the checked count times the format's BlockSize, for example
    // 120*691200 = 82944000. When BlockSize is 0, the count is multiplied by the fixed 819200
    // instead.
    void sizeEstimates_data()
    {
        QTest::addColumn<qint64>("checkedSize");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<qint64>("estimate");
        QTest::addRow("sizes of the checked pictures") << qint64(5000000) << 691200 << qint64(5000000);
        QTest::addRow("120 pictures of a 691200-byte format") << qint64(0) << 691200 << qint64(120) * 691200;
        QTest::addRow("120 pictures, no format size") << qint64(0) << 0 << qint64(120) * 819200;
    }

    void sizeEstimates()
    {
        QFETCH(qint64, checkedSize);
        QFETCH(int, blockSize);
        QFETCH(qint64, estimate);
        FDb->Photos.CheckedCount = 120;
        FDb->Photos.CheckedSize = checkedSize;
        FDb->ExportFormat.BlockSize = blockSize;
        FDb->CameraPhotos.CheckedCount = 7; // camera photos are not counted
        QCOMPARE(FDb->TargetSizeEstimate(), estimate);
    }

    // PrepareTarget takes the folder by reference and rewrites it: a trailing slash is added, the
    // folder is created, and the result is stored in TargetFolder.
    void prepareTargetSetsTheFolder()
    {
        QString folder = FIpod->Temp.filePath(QStringLiteral("Pictures/Out"));
        QVERIFY(FDb->PrepareTarget(folder));
        QCOMPARE(folder, FIpod->Temp.filePath(QStringLiteral("Pictures/Out/")));
        QCOMPARE(FDb->TargetFolder, folder);
        QVERIFY(QFileInfo(folder).isDir());
        // The iPod itself is refused with the device's text.
        QString onIpod = FIpod->Root + QStringLiteral("/Backup");
        // TargetFolder is cleared first so the empty check below shows the refused call set
        // nothing. On refusal the argument is overwritten with a message rather than a path.
        FDb->TargetFolder.clear();
        QVERIFY(!FDb->PrepareTarget(onIpod));
        QVERIFY(onIpod.contains(QStringLiteral(" is your iPod.")));
        QVERIFY(FDb->TargetFolder.isEmpty());
    }

    void defaultFolder()
    {
        // Test mode makes QStandardPaths return test locations, so neither call touches the real
        // user picture folder. It is switched off again so later tests see normal paths.
        QStandardPaths::setTestModeEnabled(true);
        QString folder;
        TIpodPhotoDb::DefaultPictureFolder(folder);
        const QString pictures = TIpodDevice::DefaultTargetFolder(true);
        // DefaultPictureFolder is expected to be "iPod Photos/" under the device's default
        // pictures folder, or empty when that folder is empty.
        QCOMPARE(folder, pictures.isEmpty() ? QString() : pictures + QStringLiteral("iPod Photos/"));
        QStandardPaths::setTestModeEnabled(false);
    }

    void decodedPicturesBecomeJpegFiles_data()
    {
        QTest::addColumn<int>("formatId");
        QTest::addRow("1019 interlaced UYVY") << 1019;
        QTest::addRow("1067 planar 4:2:0") << 1067;
        QTest::addRow("1023 byte-swapped 16-bit") << 1023;
        QTest::addRow("1024 16-bit") << 1024;
        QTest::addRow("1081 JPEG blocks, written unchanged") << 1081;
    }

    void decodedPicturesBecomeJpegFiles()
    {
        QFETCH(int, formatId);
        // Installs three pictures (ids 100 to 102), with 101 also in an album named Pets.
        // Unchecking index 2 leaves two to export. 100.jpg lands in the target itself and 101.jpg
        // in Pets/, and each name is reported once through OnProgress.
        const QList<QByteArray> blocks = InstallLibrary(formatId, 3, {{QStringLiteral("Pets"), {101}}});
        QVERIFY2(FDb->LoadPhotoLibrary(), qPrintable(FDb->ErrorLog));
        QCOMPARE(FDb->ExportFormat.FormatId, formatId);
        PrepareTarget();
        FDb->Photos.UncheckItem(2);
        QCOMPARE(FDb->ExportPictures(), 2);
        QCOMPARE(FReports, (QStringList{"100.jpg", "101.jpg"}));
        QCOMPARE(FilesBelow(FTarget), (QStringList{"100.jpg", "Pets/101.jpg"}));
        QVERIFY2(!FDb->ErrorLog.contains(QStringLiteral("[X]")), qPrintable(FDb->ErrorLog));

        const QByteArray first = ReadFile(FTarget + QStringLiteral("100.jpg"));
        if (formatId == 1081) {
            // JPEG blocks are copied byte for byte, so there is no encoder output to inspect.
            QCOMPARE(first, blocks[0]);
            QCOMPARE(ReadFile(FTarget + QStringLiteral("Pets/101.jpg")), blocks[1]);
            return;
        }
        // Baseline JPEG at quality 90: the same tables as the reference
        // encoder writes at that quality.
        QByteArray tables, referenceTables;
        // Any decoded format must be written as a baseline frame (0xC0). Its quantisation tables
        // must match Qt's own JPEG writer at quality 90. Those tables depend on the quality
        // setting and not on the picture, so a small 64x64 reference is enough.
        QCOMPARE(FrameMarker(first, &tables), 0xC0);
        QByteArray reference;
        QBuffer buffer(&reference);
        buffer.open(QIODevice::WriteOnly);
        Picture(0, 64, 64).save(&buffer, "JPEG", 90);
        FrameMarker(reference, &referenceTables);
        QCOMPARE(tables, referenceTables);
        const TLayout layout = LayoutOf(formatId);
        const QImage decoded = QImage::fromData(first, "JPEG");
        // The decoded JPEG must have the export size from LayoutOf, e.g. 640x480 for the 720x480
        // blocks of 1019.
        QCOMPARE(decoded.size(), QSize(layout.OutWidth, layout.OutHeight));
    }

    // A whole 720x480 planar 4:2:0 block is 720*480 luma bytes plus two quarter-size chroma
    // planes: 345600 + 2*86400 = 518400. A 400000-byte block has full luma but truncated chroma.
    // The -1 row keeps the full block and writes 250 into the first chroma plane instead.
    void planarBlocksEncodeAsTheirDecodedPicture_data()
    {
        QTest::addColumn<int>("blockBytes");
        QTest::addRow("whole block") << 518400;
        QTest::addRow("block short of its colour planes") << 400000;
        QTest::addRow("empty block") << 0;
        QTest::addRow("chroma beyond JPEG's range") << -1;
    }

    void planarBlocksEncodeAsTheirDecodedPicture()
    {
        // The planes go to the encoder without a trip through RGB; the file
        // shows what the decoder shows.
        QFETCH(int, blockBytes);
        QByteArray block = Planar420Block(Picture(3, 720, 480));
        if (blockBytes >= 0)
            block = block.left(blockBytes);
        else
            block[345600 + 1000] = char(250);
        const QImage direct = QImage::fromData(TIpodPhotoDb::EncodePlanarJpeg(block), "JPEG");
        const QImage decoded = TIpodPhotoDb::DecodePlanarBlock(block);
        QCOMPARE(direct.size(), decoded.size());
        // viaRgb is the decoded picture run through the ordinary RGB encoder. Its squared error
        // against the decoded picture is the baseline the direct planar encode is measured
        // against.
        const QImage viaRgb = QImage::fromData(TIpodPhotoDb::EncodeJpeg(decoded), "JPEG");
        double sum = 0, reference = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 720; ++x) {
                const QRgb a = direct.pixel(x, y), b = decoded.pixel(x, y), c = viaRgb.pixel(x, y);
                for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                    sum += double(d) * d;
                for (int d : {qRed(c) - qRed(b), qGreen(c) - qGreen(b), qBlue(c) - qBlue(b)})
                    reference += double(d) * d;
            }
        // No further from the decoded picture than an encode of it is.
        QVERIFY2(sum <= reference * 1.1 + 1, qPrintable(QStringLiteral("%1 against %2").arg(sum).arg(reference)));
    }

    // Format id 0 is this test's own marker for a library of full-size files instead of thumbnail
    // blocks.
    void aSecondRunWritesNothingNew_data()
    {
        QTest::addColumn<int>("formatId");
        QTest::addRow("decoded pictures") << 1024;
        QTest::addRow("full-size files") << 0;
    }

    void aSecondRunWritesNothingNew()
    {
        QFETCH(int, formatId);
        if (formatId == 0)
            InstallFullSizeLibrary(3);
        else
            InstallLibrary(formatId, 3);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 3);
        const QStringList files = FilesBelow(FTarget);
        QCOMPARE(files.size(), 3);
        // A second run into the same folder finds every file already present. It writes nothing,
        // counts all three as AlreadyThere, and leaves the file list as it was.
        QCOMPARE(FDb->ExportPictures(), 0);
        QCOMPARE(FDb->ExportResult.AlreadyThere, 3);
        QCOMPARE(FDb->ExportResult.Copied, 0);
        QCOMPARE(FilesBelow(FTarget), files);
        QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));
    }

    // Every iPod numbers its pictures from about 100, so a second iPod's
    // decoded pictures meet the first one's names. Exported into the same
    // folder, both sets are kept: another picture takes the next numbered
    // name, the same picture counts as there already.
    void twoIpodsIntoOneFolderKeepBothSets()
    {
        // The target lives in a separate temporary folder because FIpod, and with it its Temp
        // folder, is replaced halfway through the test. The first iPod's files must outlive that
        // replacement.
        QTemporaryDir out;
        FTarget = out.filePath(QStringLiteral("Pictures/"));
        InstallLibrary(1024, 3);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 3);
        QMap<QString, QByteArray> first;
        for (const QString &file : FilesBelow(FTarget))
            first.insert(file, ReadFile(FTarget + file));

        // The second iPod: pictures 100 and 101 are others, 102 the same.
        FDb.reset();
        FIpod = std::make_unique<TTestIpod>();
        FDb = std::make_unique<TIpodPhotoDb>(FIpod->Device.get(), true);
        // Seeds 7 and 8 give pictures 100 and 101 different content from the first iPod's seeds 0
        // and 1. Seed 2 makes 102 identical to the file already there.
        const QList<QByteArray> blocks = InstallLibrary(1024, 3, {}, {7, 8, 2});
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 2);
        QCOMPARE(FDb->ExportResult.Copied, 2);
        QCOMPARE(FDb->ExportResult.AlreadyThere, 1);
        QCOMPARE(FDb->ExportResult.Failed, 0);
        QCOMPARE(FDb->ExportCountsLine(), QStringLiteral("Copied: 2, already there: 1, failed: 0, not on this device: 0"));
        // The clashing pictures take the prefix 1_ (1_100.jpg, 1_101.jpg). 102.jpg is recognised
        // as the same picture and left alone. The first iPod's three files must keep their bytes.
        QCOMPARE(FilesBelow(FTarget), (QStringList{"100.jpg", "101.jpg", "102.jpg", "1_100.jpg", "1_101.jpg"}));
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            QCOMPARE(ReadFile(FTarget + it.key()), it.value());
        for (int i = 0; i < 2; ++i) {
            const QImage kept = QImage::fromData(ReadFile(FTarget + QStringLiteral("1_%1.jpg").arg(100 + i)), "JPEG");
            QCOMPARE(kept.size(), QSize(320, 240));
            QVERIFY(ReadFile(FTarget + QStringLiteral("1_%1.jpg").arg(100 + i)) != first.value(QStringLiteral("%1.jpg").arg(100 + i)));
        }
        QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));

        // Again from the second iPod: everything is there.
        QCOMPARE(FDb->ExportPictures(), 0);
        QCOMPARE(FDb->ExportResult.AlreadyThere, 3);
        QCOMPARE(FilesBelow(FTarget).size(), 5);
    }

    void stopEndsTheExportAfterTheCurrentPhoto_data()
    {
        QTest::addColumn<int>("formatId");
        QTest::addColumn<QStringList>("written");
        QTest::addRow("decoded pictures, next one unchecked") << 1024 << QStringList{"100.jpg"};
        QTest::addRow("full-size files") << 0 << QStringList{"IMG_0100.JPG"};
    }

    void stopEndsTheExportAfterTheCurrentPhoto()
    {
        QFETCH(int, formatId);
        QFETCH(QStringList, written);
        if (formatId == 0)
            InstallFullSizeLibrary(4);
        else
            InstallLibrary(formatId, 4);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        // Item 1 is unchecked so the photo after the first one is not a candidate. The handler
        // below sets StopRequested on the first report, and the export must end after finishing
        // that photo, returning 1.
        FDb->Photos.UncheckItem(1);
        FDb->OnProgress = [this](const QString &text) {
            FReports << text;
            FDb->StopRequested = true;
        };
        QCOMPARE(FDb->ExportPictures(), 1);
        QCOMPARE(FReports.size(), 1);
        QCOMPARE(FilesBelow(FTarget), written);
    }

    void anUnreadableThumbnailFileSkipsItsPictures()
    {
        InstallLibrary(1024, 3);
        // The second picture's block lies in a second file that is missing.
        QVERIFY(FDb->LoadPhotoLibrary());
        // The changes are made after loading, so the second picture's block now points at file
        // number 2 of its format, and no such file was installed. Only that picture fails. The
        // other two still export, and the log records the open failure before the missing-file
        // line.
        FDb->Photos.GetItem(1).FileNumber = 2;
        FDb->ExportFormat.FileCount = 2;
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 2);
        QCOMPARE(FilesBelow(FTarget), (QStringList{"100.jpg", "102.jpg"}));
        QCOMPARE(FDb->ExportResult.Failed, 1);
        QVERIFY2(FDb->ErrorLog.startsWith(QStringLiteral("\r\nCannot open RGB DB: 1024_2\r\n")), qPrintable(FDb->ErrorLog));
        QVERIFY(FDb->ErrorLog.contains(QStringLiteral("File not found: F1024_2")));
    }

    void aWriteFailureEndsTheExportAndLeavesOnlyCompleteFiles()
    {
        InstallLibrary(1067, 4);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        // A file size limit stands for a full disk: the first JPEG fits, the
        // second fails midway.
        const QByteArray firstJpeg = TIpodPhotoDb::EncodePlanarJpeg(Planar420Block(Picture(0, 720, 480)));
        QVERIFY(!firstJpeg.isEmpty());
        // With a file-size limit in force, writing past it raises SIGXFSZ, which by default kills
        // the process. Ignoring the signal makes the write fail with an error instead. The
        // previous handler and limit are restored right after the export, before any check can
        // return early.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        // The limit is the first JPEG's size plus 10 bytes. It applies to every file the process
        // writes while the export runs.
        limit.rlim_cur = rlim_t(firstJpeg.size() + 10);
        setrlimit(RLIMIT_FSIZE, &limit);
        const int written = FDb->ExportPictures();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);

        QCOMPARE(written, 1);
        QCOMPARE(FilesBelow(FTarget), QStringList{"100.jpg"});
        QCOMPARE(ReadFile(FTarget + QStringLiteral("100.jpg")), firstJpeg);
        // 101.jpg is reported before its write fails, so both names appear in the reports. Only
        // the complete 100.jpg is left in the folder, and exactly one "[X]Cannot write" entry
        // names 101.jpg.
        QCOMPARE(FReports, QStringList{"100.jpg"} << "101.jpg");
        QCOMPARE(LogLines(FDb->ErrorLog, QStringLiteral("[X]Cannot write ") + FTarget + QStringLiteral("101.jpg: ")), 1);
        // The next run finishes the rest.
        FReports.clear();
        // With the limit lifted, a second run skips 100.jpg as already there and writes the three
        // remaining pictures.
        QCOMPARE(FDb->ExportPictures(), 3);
        QCOMPARE(FilesBelow(FTarget).size(), 4);
    }

    // Each "present" entry is "name=size" for a file written into the target before the export.
    // The exported full-size file IMG_0100.JPG is 1100 bytes. A file of the same name and size
    // counts as the same picture. Another size, including 0, makes the copy take the next prefix:
    // 1_ first, then 2_ in front of the clashing 1_ name, giving 2_1_.
    void fullSizeNameClashes_data()
    {
        QTest::addColumn<QStringList>("present"); // name=size of files already in the target
        QTest::addColumn<int>("copied");
        QTest::addColumn<QStringList>("files");
        QTest::addRow("nothing there") << QStringList{} << 1 << QStringList{"IMG_0100.JPG"};
        QTest::addRow("same name, same size: skipped") << QStringList{"IMG_0100.JPG=1100"} << 0
                                                       << QStringList{"IMG_0100.JPG"};
        QTest::addRow("same name, another size: 1_") << QStringList{"IMG_0100.JPG=7"} << 1
                                                     << QStringList{"1_IMG_0100.JPG", "IMG_0100.JPG"};
        QTest::addRow("second clash: 2_1_") << QStringList{"IMG_0100.JPG=7", "1_IMG_0100.JPG=8"} << 1
                                            << QStringList{"1_IMG_0100.JPG", "2_1_IMG_0100.JPG", "IMG_0100.JPG"};
        QTest::addRow("an empty file is no copy") << QStringList{"IMG_0100.JPG=0"} << 1
                                                  << QStringList{"1_IMG_0100.JPG", "IMG_0100.JPG"};
    }

    void fullSizeNameClashes()
    {
        QFETCH(QStringList, present);
        QFETCH(int, copied);
        QFETCH(QStringList, files);
        InstallFullSizeLibrary(1);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        for (const QString &entry : present) {
            const QString name = entry.section(u'=', 0, 0);
            WriteFile(FTarget + name, PatternBytes(entry.section(u'=', 1).toInt()));
        }
        QCOMPARE(FDb->ExportPictures(), copied);
        QCOMPARE(FilesBelow(FTarget), files);
        QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));
        // The name is reported once whether the file is copied or skipped.
        QCOMPARE(FReports, QStringList{"IMG_0100.JPG"});
    }

    void failedCopies_data()
    {
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("copied");
        QTest::addColumn<int>("errorLines");
        QTest::addColumn<bool>("aborted");
        // Removing the first `missing` full-size files makes each of those copies fail. Thirty
        // failures still let the run copy the other three. The 31st failure ends the run with the
        // abort line before anything is copied, so only 31 names are reported.
        QTest::addRow("30 failures: the run goes on") << 30 << 3 << 30 << false;
        QTest::addRow("the 31st failure stops it") << 31 << 0 << 31 << true;
    }

    void failedCopies()
    {
        QFETCH(int, missing);
        QFETCH(int, copied);
        QFETCH(int, errorLines);
        QFETCH(bool, aborted);
        InstallFullSizeLibrary(33);
        for (int i = 0; i < missing; ++i)
            QVERIFY(QFile::remove(FullSizeFile(i)));
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), copied);
        QCOMPARE(LogLines(FDb->ErrorLog, QStringLiteral(":Full Resolution:2009:IMG_0")), errorLines);
        // Each failure entry starts with the picture's database path followed by an error code.
        QVERIFY(FDb->ErrorLog.startsWith(QStringLiteral("\r\n:Full Resolution:2009:IMG_0100.JPG: Error 2")));
        QCOMPARE(FDb->ErrorLog.endsWith(QStringLiteral("\r\nToo many error, transfer abort.")), aborted);
        QCOMPARE(FReports.size(), aborted ? 31 : 33);
    }

    // With withThumbnails false, each picture has only a full-size reference, and the files are
    // real 300x200 JPEGs. The preview can then be made from the full-size file and scaled to the
    // library's thumbnail size.
    void fullSizeOnlyDatabases()
    {
        // Full-size files named for every picture, no thumbnail format at all.
        InstallFullSizeLibrary(2, false);
        QVERIFY2(FDb->LoadPhotoLibrary(), qPrintable(FDb->ErrorLog));
        QVERIFY(FDb->HasFullSizeFiles);
        QCOMPARE(FDb->Photos.Count(), 2);
        QCOMPARE(FDb->Photos.GetItem(1).Path, QStringLiteral(":Full Resolution:2009:IMG_0101.JPG"));
        const QImage preview = FDb->ReadPreviewPicture(FDb->Photos.GetItem(0));
        QVERIFY(!preview.isNull());
        QCOMPARE(preview.size(), QSize(FDb->Photos.ThumbnailWidth, FDb->Photos.ThumbnailHeight));
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 2);
        QCOMPARE(FilesBelow(FTarget), (QStringList{"IMG_0100.JPG", "IMG_0101.JPG"}));
    }

    void cameraRollListing()
    {
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), PatternBytes(10));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0001.JPG"), PatternBytes(20));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0001.THM"), PatternBytes(5));
        QCOMPARE(FDb->LoadCameraRoll(), 2);
        QCOMPARE(FDb->CameraPhotos.Count(), 2);
        QCOMPARE(FDb->CameraPhotos.CheckedCount, 0);
        QCOMPARE(FDb->CameraPhotos.CameraFolder, FIpod->Root + QStringLiteral("/DCIM/"));
        for (int i = 0; i < 2; ++i) {
            const TCamPhotoItem &item = FDb->CameraPhotos.GetItem(i);
            QVERIFY(!item.Checked);
            QCOMPARE(item.FileName, QStringLiteral("IMG_0001.JPG"));
            QVERIFY(item.Path.startsWith(FIpod->Root + QStringLiteral("/DCIM/10")));
        }
        // Checking an already checked item does not count it twice. Unchecking an item that was
        // never checked leaves the count unchanged.
        FDb->CameraPhotos.CheckItem(1);
        FDb->CameraPhotos.CheckItem(1);
        QCOMPARE(FDb->CameraPhotos.CheckedCount, 1);
        FDb->CameraPhotos.UncheckItem(0);
        QCOMPARE(FDb->CameraPhotos.CheckedCount, 1);
        FDb->CameraPhotos.UncheckItem(1);
        QCOMPARE(FDb->CameraPhotos.CheckedCount, 0);
    }

    // FileName is the part after the last slash or backslash, while Path keeps the full location
    // below the camera folder.
    void cameraRollCaptions_data()
    {
        QTest::addColumn<QString>("relative"); // below the camera folder
        QTest::addColumn<QString>("caption");
        QTest::addRow("after the last slash") << "100APPLE/IMG_0001.JPG" << "IMG_0001.JPG";
        QTest::addRow("after a backslash") << "100APPLE/A\\IMG_0002.JPG" << "IMG_0002.JPG";
        QTest::addRow("no folder") << "IMG_0003.JPG" << "IMG_0003.JPG";
    }

    void cameraRollCaptions()
    {
        QFETCH(QString, relative);
        QFETCH(QString, caption);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/") + relative, PatternBytes(3));
        QCOMPARE(FDb->LoadCameraRoll(), 1);
        QCOMPARE(FDb->CameraPhotos.GetItem(0).FileName, caption);
        QCOMPARE(FDb->CameraPhotos.GetItem(0).Path, FIpod->Root + QStringLiteral("/DCIM/") + relative);
    }

    // Two IMG_0001.JPG files (10 and 20 bytes) are ticked, and the untouched IMG_0002.JPG is not.
    // The second name clash yields 1_IMG_0001.JPG. When a 99-byte IMG_0001.JPG already exists, the
    // 10-byte photo takes 1_, and the 20-byte photo clashes with that 1_ file and takes 2_1_.
    void cameraRollExport_data()
    {
        QTest::addColumn<QStringList>("present"); // Camera_Roll files already there: name=size
        QTest::addColumn<int>("copied");
        QTest::addColumn<QStringList>("files");
        QTest::addRow("both copied; the second name gets a number")
            << QStringList{} << 2 << QStringList{"Camera_Roll/1_IMG_0001.JPG", "Camera_Roll/IMG_0001.JPG"};
        QTest::addRow("a run twice copies nothing new")
            << QStringList{"IMG_0001.JPG=10", "1_IMG_0001.JPG=20"} << 0
            << QStringList{"Camera_Roll/1_IMG_0001.JPG", "Camera_Roll/IMG_0001.JPG"};
        QTest::addRow("same name, another size is another photo")
            << QStringList{"IMG_0001.JPG=99"} << 2
            << QStringList{"Camera_Roll/1_IMG_0001.JPG", "Camera_Roll/2_1_IMG_0001.JPG", "Camera_Roll/IMG_0001.JPG"};
    }

    void cameraRollExport()
    {
        QFETCH(QStringList, present);
        QFETCH(int, copied);
        QFETCH(QStringList, files);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), PatternBytes(10));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0001.JPG"), PatternBytes(20));
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/101APPLE/IMG_0002.JPG"), PatternBytes(30));
        QCOMPARE(FDb->LoadCameraRoll(), 3);
        FDb->CameraPhotos.CheckItem(0);
        FDb->CameraPhotos.CheckItem(1);
        PrepareTarget();
        for (const QString &entry : present)
            WriteFile(FTarget + QStringLiteral("Camera_Roll/") + entry.section(u'=', 0, 0),
                      PatternBytes(entry.section(u'=', 1).toInt()));
        QCOMPARE(FDb->ExportCameraRoll(), copied);
        QCOMPARE(FilesBelow(FTarget), files);
        // Both ticked photos are reported under their own file name, even when a copy gets a
        // prefixed name or is skipped.
        QCOMPARE(FReports, (QStringList{"IMG_0001.JPG", "IMG_0001.JPG"}));
        QVERIFY2(FDb->ErrorLog.isEmpty(), qPrintable(FDb->ErrorLog));
    }

    void cameraRollCopiesNothing_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("stopped");
        QTest::addRow("nothing ticked") << false << false;
        // A cancel or a full disk while the pictures were written ends the
        // whole transfer; the request stays for the caller to see.
        QTest::addRow("a stop requested before") << true << true;
    }

    void cameraRollCopiesNothing()
    {
        QFETCH(bool, ticked);
        QFETCH(bool, stopped);
        WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), PatternBytes(10));
        QCOMPARE(FDb->LoadCameraRoll(), 1);
        if (ticked)
            FDb->CameraPhotos.CheckItem(0);
        PrepareTarget();
        // With nothing ticked, or a stop already requested, ExportCameraRoll copies nothing and
        // reports nothing. It does not even create Camera_Roll/, and it leaves StopRequested as it
        // found it.
        FDb->StopRequested = stopped;
        QCOMPARE(FDb->ExportCameraRoll(), 0);
        QCOMPARE(FDb->StopRequested, stopped);
        QVERIFY(!QFileInfo::exists(FTarget + QStringLiteral("Camera_Roll")));
        QVERIFY(FReports.isEmpty());
    }

    void cameraRollStopsAfterTheCurrentPhoto()
    {
        for (int i = 0; i < 3; ++i)
            WriteFile(FIpod->Root + QStringLiteral("/DCIM/100APPLE/IMG_000%1.JPG").arg(i), PatternBytes(10 + i));
        QCOMPARE(FDb->LoadCameraRoll(), 3);
        for (int i = 0; i < 3; ++i)
            FDb->CameraPhotos.CheckItem(i);
        PrepareTarget();
        FDb->OnProgress = [this](const QString &text) {
            FReports << text;
            FDb->StopRequested = true;
        };
        QCOMPARE(FDb->ExportCameraRoll(), 1);
        QCOMPARE(FilesBelow(FTarget), QStringList{"Camera_Roll/IMG_0000.JPG"});
    }

    void noPartialFilesAreLeft()
    {
        // Whatever happened above, an export never leaves its hidden partial
        // files behind: shown here over a complete run of each kind.
        InstallLibrary(1019, 2);
        QVERIFY(FDb->LoadPhotoLibrary());
        PrepareTarget();
        QCOMPARE(FDb->ExportPictures(), 2);
        for (const QString &file : FilesBelow(FTarget))
            QVERIFY(!IsPartialCopyName(QFileInfo(file).fileName()));
    }

private:
    // A Photo Database of count pictures (ids 100, 101, ...) whose export
    // blocks of formatId lie in F<id>_1.ithmb; albums after the library
    // name their member ids. Returns the blocks.
    // Picture i shows pattern seeds[i] (i when not given).
    QList<QByteArray> InstallLibrary(int formatId, int count, const QList<QPair<QString, QList<quint32>>> &albums = {},
                                     const QList<int> &seeds = {})
    {
        // The blocks of all pictures are concatenated into one thumbnail file. Each reference
        // records the offset where its block starts (file.size() before appending) and its length.
        // Every image also gets a second reference to format 1028 at a fixed 20000-byte stride;
        // only the formatId file is written to disk.
        const TLayout layout = LayoutOf(formatId);
        TPhotoDbWriter writer;
        QByteArray file;
        QList<QByteArray> blocks;
        TDbAlbum library{QStringLiteral("Photo Library"), {}};
        for (int i = 0; i < count; ++i) {
            // seeds.value(i, i) uses picture i's own index as the seed when no seed list, or too
            // short a list, is given.
            const QByteArray block = BlockOf(formatId, Picture(seeds.value(i, i), layout.Width, layout.Height));
            blocks << block;
            TDbImage image;
            image.Id = quint32(100 + i);
            const QString name = QStringLiteral(":Thumbs:F%1_1.ithmb").arg(formatId);
            image.Refs = {{quint32(formatId), name, quint32(file.size()), quint32(block.size()), quint16(layout.Width),
                           quint16(layout.Height)},
                          {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(i * 20000), 20000, 100, 100}};
            file += block;
            writer.Images << image;
            library.ImageIds << image.Id;
        }
        writer.Albums << library;
        for (const auto &album : albums)
            writer.Albums << TDbAlbum{album.first, album.second};
        WriteFile(FIpod->Root + QStringLiteral("/Photos/Photo Database"), writer.Build());
        WriteFile(FIpod->Root + QStringLiteral("/Photos/Thumbs/F%1_1.ithmb").arg(formatId), file);
        return blocks;
    }

    QString FullSizeFile(int i) const
    {
        // Full-size files live below the iPod's Photos/Full Resolution/2009 folder. This matches
        // the colon-separated database path used for the same picture below.
        return FIpod->Root + QStringLiteral("/Photos/Full Resolution/2009/IMG_0%1.JPG").arg(100 + i);
    }

    // count pictures each naming a full-size JPEG file of 1100 + i bytes (a
    // real picture when withThumbnails is false, so previews can be made).
    void InstallFullSizeLibrary(int count, bool withThumbnails = true)
    {
        TPhotoDbWriter writer;
        TDbAlbum library{QStringLiteral("Photo Library"), {}};
        for (int i = 0; i < count; ++i) {
            TDbImage image;
            image.Id = quint32(100 + i);
            TPhotoRef full;
            // The full-size reference carries only an object type and a file name, with no offset
            // or size.
            full.ObjectType = 5;
            full.FileName = QStringLiteral(":Full Resolution:2009:IMG_0%1.JPG").arg(100 + i);
            image.Refs << full;
            if (withThumbnails)
                image.Refs << TPhotoRef{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), quint32(i * 153600), 153600, 320, 240};
            writer.Images << image;
            library.ImageIds << image.Id;
            QByteArray bytes;
            if (withThumbnails) {
                // The sizes 1100 + i make each full-size file's length unique. fullSizeNameClashes
                // depends on 1100 when it compares sizes.
                bytes = PatternBytes(1100 + i);
            } else {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                Picture(i, 300, 200).save(&buffer, "JPEG", 80);
            }
            WriteFile(FullSizeFile(i), bytes);
        }
        writer.Albums << library;
        WriteFile(FIpod->Root + QStringLiteral("/Photos/Photo Database"), writer.Build());
    }

    void PrepareTarget()
    {
        QString folder = FTarget;
        // On failure PrepareTarget puts its message into folder, so printing folder shows why. The
        // progress handler is installed afterwards; tests that stop the run replace it after
        // calling this helper.
        QVERIFY2(FDb->PrepareTarget(folder), qPrintable(folder));
        FDb->OnProgress = [this](const QString &text) { FReports << text; };
    }

    // Declared before FDb, so members are destroyed in reverse order and the database goes before
    // the iPod whose device it holds.
    std::unique_ptr<TTestIpod> FIpod;
    std::unique_ptr<TIpodPhotoDb> FDb;
    // The target path ends in a slash, so file names are appended directly.
    QString FTarget;
    // Names passed to OnProgress, in the order the export reports them.
    QStringList FReports;
};

QTEST_GUILESS_MAIN(TestPhotoExport)
#include "tst_photoexport.moc"
