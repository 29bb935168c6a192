// The picture browser on a fixture iPod: album tree, ticks, previews filled
// by the loader, search, the camera roll and whole transfers.
#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "mainform.h"
#include "messages.h"
#include "modal.h"
#include "photodb.h"
#include "photodbwriter.h"
#include "photolibrary.h"
#include "progressdialog.h"
#include "transform.h"
#include "picframe.h"
#include "picturelistmodel.h"
#include "productform.h"
#include "productinfo.h"
#include "thumbloader.h"
#include "urlrecorder.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
// Pictures in the fixture library; counts and statuses such as "12 pictures" follow from it.
constexpr int kPictures = 12;
// Picture i gets id kFirstId + i, and its caption is that id, so the list reads "1000" to "1011".
constexpr quint32 kFirstId = 1000;

// Gives each picture its own colour, so a preview can be matched to its picture: index 1 gives hue
// 47 and value 113, index 8 gives hue 376 % 360 = 16 and value 204.
QColor ColourOf(int index)
{
    return QColor::fromHsv((index * 47) % 360, 200, 100 + (index * 13) % 150);
}

// count pictures with 320 x 240 export blocks (1024) and 100 x 100 previews
// (1028), and the albums given (album 0, the whole library, comes first).
// Large libraries leave the export blocks out: only the previews are read.
void WriteLibrary(const QString &root, int count, const QList<TDbAlbum> &albums, bool exportBlocks = true)
{
    TPhotoDbWriter writer;
    QByteArray large, small;
    TDbAlbum library{QStringLiteral("Photo Library"), {}};
    for (int i = 0; i < count; ++i) {
        TDbImage image;
        // Ids run kFirstId, kFirstId + 1, ... in the order the blocks are written.
        image.Id = kFirstId + quint32(i);
        // Block i sits at i times the block size: 153600 = 320 x 240 x 2 bytes and 20000 = 100 x
        // 100 x 2 bytes, two bytes per RGB565 pixel.
        image.Refs = {{1024, QStringLiteral(":Thumbs:F1024_1.ithmb"), quint32(i * 153600), 153600, 320, 240},
                      {1028, QStringLiteral(":Thumbs:F1028_1.ithmb"), quint32(i * 20000), 20000, 100, 100}};
        // Without export blocks the source is drawn at preview size, so the scaling below keeps it
        // as it is.
        QImage picture(exportBlocks ? 320 : 100, exportBlocks ? 240 : 100, QImage::Format_RGB32);
        picture.fill(ColourOf(i));
        if (exportBlocks)
            large += Rgb565Block(picture);
        // Blocks are appended in picture order, which is what the offsets in Refs expect.
        small += Rgb565Block(picture.scaled(100, 100));
        writer.Images << image;
        library.ImageIds << image.Id;
    }
    // The whole-library album comes first and lists every id; the given albums follow it.
    writer.Albums = QList<TDbAlbum>{library} + albums;
    WriteFile(root + QStringLiteral("/Photos/Photo Database"), writer.Build());
    if (exportBlocks)
        WriteFile(root + QStringLiteral("/Photos/Thumbs/F1024_1.ithmb"), large);
    WriteFile(root + QStringLiteral("/Photos/Thumbs/F1028_1.ithmb"), small);
}

// Turns picture indices into ids, for example {0, 3} into {1000, 1003}.
QList<quint32> Ids(std::initializer_list<int> indices)
{
    QList<quint32> ids;
    for (int i : indices)
        ids << kFirstId + quint32(i);
    return ids;
}

// Holiday holds 1000 to 1006, Family shares 1003 with it, and Zoo holds 1008; 1007 and 1009 are in
// no album, which the folder layout of a transfer tests.
const QList<TDbAlbum> kAlbums = {{QStringLiteral("Holiday"), Ids({0, 1, 2, 3, 4, 5, 6})},
                                 {QStringLiteral("Family"), Ids({3, 10, 11})},
                                 {QStringLiteral("Zoo"), Ids({8})}};
} // namespace

// Runs the picture browser on a fixture iPod folder behind a fake volume source and checks its
// tree, ticks, previews, search, camera roll and transfers.
class TestPicFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Settings go to a temporary folder made once for the whole run and cleared before each
        // test.
        FSettings = std::make_unique<QTemporaryDir>();
        UseSettingsFolder(FSettings->path());
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FUrls, "open");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        OpenSettings()->clear();
        FMessages.clear();
        FUrls.Opened.clear();
        // Every message box is recorded instead of shown, and answered with true, so no test
        // blocks on one.
        Messages::SetHook([this](Messages::TIcon, const QString &text, Messages::TButtons) {
            FMessages << text;
            return true;
        });
        // Each test gets a fresh iPod folder holding the twelve-picture library, mounted on the
        // fake volume source, and a device that has found it.
        FTemp = std::make_unique<QTemporaryDir>();
        FIpod = FTemp->filePath(QStringLiteral("IPOD"));
        MakeIpodFolder(FIpod);
        WriteLibrary(FIpod, kPictures, kAlbums);
        FVolumes = std::make_unique<TFakeVolumeSource>();
        FVolumes->Mount(FIpod, true, false);
        FDevice = std::make_unique<TIpodDevice>(nullptr, nullptr, FVolumes.get());
        QVERIFY(FDevice->ScanDrives());
        CurrentDevice = FDevice.get();
    }

    void cleanup()
    {
        // Freed in the reverse order of building: the browser first, then the device, then the
        // volume source the device reads.
        FFrame.reset();
        CurrentDevice = nullptr;
        FDevice.reset();
        FVolumes.reset();
        Messages::SetHook(nullptr);
    }

    // The tester checks every signal the model sends while previews arrive, views change, a tick
    // is removed, all ticks are cleared and a preview arrives again.
    void modelPassesTheModelTester()
    {
        Load();
        QAbstractItemModelTester tester(FFrame->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        WaitForPreviews();
        Select(2);
        Select(0);
        FFrame->Model()->setData(FFrame->Model()->index(0), Qt::Unchecked, Qt::CheckStateRole);
        FFrame->Model()->SetAllChecked(false);
        // A preview report for row 3 after loading has ended must still keep the model consistent.
        FFrame->Model()->PreviewArrived(3);
    }

    void albumTreeAndCounts_data()
    {
        QTest::addColumn<int>("node"); // 0 "Albums", k the k-th album below it
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("names");
        QTest::addRow("Albums, the whole library")
            << 0 << "Albums"
            << QStringList{"1000", "1001", "1002", "1003", "1004", "1005", "1006", "1007", "1008", "1009", "1010", "1011"};
        QTest::addRow("an album of seven") << 1 << "Holiday"
                                           << QStringList{"1000", "1001", "1002", "1003", "1004", "1005", "1006"};
        QTest::addRow("an album sharing a picture") << 2 << "Family" << QStringList{"1003", "1010", "1011"};
        QTest::addRow("the last album") << 3 << "Zoo" << QStringList{"1008"};
    }

    void albumTreeAndCounts()
    {
        QFETCH(int, node);
        QFETCH(QString, caption);
        QFETCH(QStringList, names);
        Load();
        WaitForPreviews();
        // The fixture has no camera folder, so "Albums" is the only top-level node.
        QCOMPARE(FFrame->PicList->topLevelItemCount(), 1); // no camera folder, no camera roll node
        QTreeWidgetItem *albums = FFrame->PicList->topLevelItem(0);
        QCOMPARE(albums->text(0), QStringLiteral("Albums"));
        QCOMPARE(albums->childCount(), 3);
        QVERIFY(albums->isExpanded());
        Select(node);
        QCOMPARE(FFrame->AllPicCb->text(), caption);
        QCOMPARE(Names(), names);
        // One count for both the view text and the status bar, for example "7 pictures" for
        // Holiday.
        const QString status = QString::number(names.size()) + QStringLiteral(" pictures");
        QCOMPARE(FFrame->ViewText, status);
        QCOMPARE(FFrame->Sb->text(), status);
    }

    void loadingStatesAndTheCell()
    {
        // Load returns with the list filled but previews still loading in the background.
        Load();
        // Right after loading: "Albums" listed, the tree and the box wait for the previews.
        QCOMPARE(Names().size(), kPictures);
        QVERIFY(!FFrame->PicList->isEnabled());
        QVERIFY(!FFrame->AllPicCb->isEnabled());
        QVERIFY(FDevice->ThumbnailsLoading);
        QVERIFY(!FFrame->Loaded());
        // The spy is attached after Load; true in the signal means the run ended without failures.
        QSignalSpy loaded(FFrame.get(), &TPicFrame::PreviewsLoaded);
        QVERIFY(loaded.wait());
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(FFrame->Loaded());
        QVERIFY(FFrame->PicList->isEnabled());
        QVERIFY(FFrame->AllPicCb->isEnabled());
        QVERIFY(!FDevice->ThumbnailsLoading);
        QCOMPARE(FFrame->Sb->text(), QStringLiteral("12 pictures"));
        // Cell: preview 100 x 100 (1028), four borders, two caption lines.
        const int border = TPictureDelegate::kItemBorder;
        // Wide enough for a camera's file name beside the check box.
        const QFontMetrics metrics = FFrame->PictureList->fontMetrics();
        QCOMPARE(FFrame->Delegate()->CellSize(),
                 QSize(std::max(4 * border + 100, TPictureDelegate::CaptionCellWidth(metrics, QStringLiteral("IMG_0000.HEIC"))),
                       4 * border + 100 + 2 * metrics.height()));
    }

    // The browser is shown before loading, so the cells can be grabbed once the previews arrive.
    void previewsFilledByTheLoaderAndRepainted()
    {
        FFrame = std::make_unique<TPicFrame>(nullptr);
        FFrame->resize(900, 600);
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        // One dataChanged per preview, in row order; twelve in all.
        QSignalSpy repaints(FFrame->Model(), &QAbstractItemModel::dataChanged);
        QStringList statuses;
        connect(FFrame->Model(), &QAbstractItemModel::dataChanged, this,
                [&] { statuses << FFrame->Sb->text(); });
        FFrame->LoadLibraryView();
        WaitForPreviews();
        QCOMPARE(repaints.size(), kPictures);
        // The last report counts every picture.
        QCOMPARE(statuses.last(), QStringLiteral("Loading preview:  %1 / %1").arg(kPictures));
        for (int i = 0; i < kPictures; ++i) {
            QCOMPARE(repaints.at(i).at(0).value<QModelIndex>().row(), i);
            QCOMPARE(statuses.at(i), QStringLiteral("Loading preview:  %1 / %2").arg(i + 1).arg(kPictures));
            // Kept packed: the same picture within the packing's rounding.
            const QColor kept = FFrame->Library()->Photos.GetItem(i).Thumb.pixelColor(50, 50);
            // ReadPreviewPicture reads the preview from the file again; 8 per channel allows for
            // RGB565's 5-bit channels, whose values lie 8 apart.
            const QColor read = FFrame->Library()->ReadPreviewPicture(FFrame->Library()->Photos.GetItem(i)).pixelColor(50, 50);
            QVERIFY2(qAbs(kept.red() - read.red()) < 8 && qAbs(kept.green() - read.green()) < 8
                         && qAbs(kept.blue() - read.blue()) < 8,
                     qPrintable(kept.name() + u' ' + read.name()));
        }
        // The list shows them: the first cell's preview area holds its picture.
        const QImage shot = FFrame->PictureList->viewport()->grab().toImage();
        // The picture area is found the way the delegate draws it, from the cell moved in by half
        // a border at its top left.
        const QRect cell = FFrame->PictureList->visualRect(FFrame->Model()->index(0));
        const QRect thumb = FFrame->Delegate()->ThumbRect(
            cell.adjusted(TPictureDelegate::kItemBorder / 2, TPictureDelegate::kItemBorder / 2, 0, 0));
        // The grab is in device pixels, so the point is scaled by the device pixel ratio.
        const QColor shown = shot.pixelColor(thumb.center() * shot.devicePixelRatio());
        const QColor expected = FFrame->Library()->Photos.GetItem(0).Thumb.pixelColor(50, 50);
        QVERIFY2(qAbs(shown.red() - expected.red()) < 3 && qAbs(shown.green() - expected.green()) < 3,
                 qPrintable(shown.name() + u' ' + expected.name()));
    }

    // A tick belongs to the picture in the library list, not to the album row, so the view of any
    // album shows it.
    void ticksAreSharedBetweenAlbums()
    {
        Load();
        WaitForPreviews();
        TPhotoList &photos = FFrame->Library()->Photos;
        QCOMPARE(photos.CheckedCount, kPictures); // pictures start ticked
        Select(1); // Holiday holds picture 3
        // Row 3 of Holiday is picture 1003, which is row 0 of Family.
        FFrame->Model()->setData(FFrame->Model()->index(3), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(photos.CheckedCount, kPictures - 1);
        Select(2); // Family shows it unticked too
        QCOMPARE(FFrame->Model()->index(0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(FFrame->Model()->index(1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    void clickingTheBoxOfACell()
    {
        Load();
        WaitForPreviews();
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        const QRect cell = FFrame->PictureList->visualRect(FFrame->Model()->index(4));
        const int half = TPictureDelegate::kItemBorder / 2;
        // The check box is found inside the cell less half a border on each side, as the delegate
        // lays it out.
        const QRect box = FFrame->Delegate()->CheckRect(cell.adjusted(half, half, -half, -half));
        QTest::mouseClick(FFrame->PictureList->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(FFrame->Library()->Photos.GetItem(4).Checked, false);
        QCOMPARE(FFrame->Library()->Photos.CheckedCount, kPictures - 1);
        // A click on the preview selects, it does not tick.
        QTest::mouseClick(FFrame->PictureList->viewport(), Qt::LeftButton, {}, cell.center() - QPoint(0, 20));
        QCOMPARE(FFrame->Library()->Photos.GetItem(4).Checked, false);
        QVERIFY(FFrame->PictureList->selectionModel()->isSelected(FFrame->Model()->index(4)));
    }

    // Counts: 12 ticked; unticking 1000 and 1009 leaves 10; the first click ticks Holiday's seven,
    // giving 11; the second unticks them, leaving 1007, 1008, 1010 and 1011, that is 4; Family
    // then ticks 1003 again, giving 5.
    void allPicturesBoxTicksTheViewOnly()
    {
        Load();
        WaitForPreviews();
        TPhotoList &photos = FFrame->Library()->Photos;
        Select(1);
        FFrame->Model()->setData(FFrame->Model()->index(0), Qt::Unchecked, Qt::CheckStateRole); // 1000
        photos.UncheckItem(9); // outside the album
        QCOMPARE(photos.CheckedCount, 10);
        FFrame->AllPicCb->click(); // partly ticked: the first click ticks all of Holiday
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::Checked);
        QCOMPARE(photos.CheckedCount, 11);
        FFrame->AllPicCb->click(); // untick all seven
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::Unchecked);
        QCOMPARE(photos.CheckedCount, 4);
        Select(2); // Family: 1003 (in Holiday) unticked, 1010 and 1011 ticked
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::PartiallyChecked);
        QCOMPARE(FFrame->AllPicCb->text(), QStringLiteral("Family"));
        FFrame->AllPicCb->click();
        QCOMPARE(photos.CheckedCount, 5); // 1003 again
        // The size starts at 0 although loading ticks every picture.
        QCOMPARE(photos.CheckedSize, -7 * qint64(153600));
    }

    void allBoxShowsTheTicksOfItsView_data()
    {
        // Unticked rows give the box's state; any state but fully ticked becomes Checked on a
        // click, and fully ticked becomes Unchecked.
        QTest::addColumn<QList<int>>("unticked"); // rows of Holiday (seven pictures)
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("afterClick");
        QTest::addRow("every picture ticked") << QList<int>{} << int(Qt::Checked) << int(Qt::Unchecked);
        QTest::addRow("one unticked") << QList<int>{3} << int(Qt::PartiallyChecked) << int(Qt::Checked);
        // Only row 5 stays ticked, which still counts as partly ticked.
        QTest::addRow("one ticked") << QList<int>{0, 1, 2, 3, 4, 6} << int(Qt::PartiallyChecked) << int(Qt::Checked);
        QTest::addRow("none ticked") << QList<int>{0, 1, 2, 3, 4, 5, 6} << int(Qt::Unchecked) << int(Qt::Checked);
    }

    void allBoxShowsTheTicksOfItsView()
    {
        QFETCH(QList<int>, unticked);
        QFETCH(int, state);
        QFETCH(int, afterClick);
        Load();
        WaitForPreviews();
        Select(1);
        for (int row : unticked)
            FFrame->Model()->setData(FFrame->Model()->index(row), Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(int(FFrame->AllPicCb->checkState()), state);
        // Another album shows its own ticks, and coming back shows these.
        Select(3);
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::Checked);
        Select(1);
        QCOMPARE(int(FFrame->AllPicCb->checkState()), state);
        FFrame->AllPicCb->click();
        QCOMPARE(int(FFrame->AllPicCb->checkState()), afterClick);
        // The click must tick or untick every row of the view alike.
        for (int row = 0; row < FFrame->Model()->rowCount(); ++row)
            QCOMPARE(FFrame->Model()->index(row).data(Qt::CheckStateRole).toInt(), afterClick);
    }

    void keyboardAndMenuTickTheSelection()
    {
        Load();
        WaitForPreviews();
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        TPhotoList &photos = FFrame->Library()->Photos;
        QListView *list = FFrame->PictureList;
        list->setFocus();
        // Ctrl+A selects all twelve rows.
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(list->selectionModel()->selectedIndexes().size(), kPictures);
        QTest::keyClick(list, Qt::Key_Space); // all ticked: Space unticks them
        QCOMPARE(photos.CheckedCount, 0);
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::Unchecked);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(photos.CheckedCount, kPictures);
        // Two selected, one of them unticked: Space ticks both.
        FFrame->Model()->setData(FFrame->Model()->index(5), Qt::Unchecked, Qt::CheckStateRole);
        list->selectionModel()->select(QItemSelection(FFrame->Model()->index(4), FFrame->Model()->index(5)),
                                       QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(photos.CheckedCount, kPictures);
        // The context menu.
        QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList menu;
        for (const QAction *action : list->actions())
            menu << action->text();
        // The list's context menu holds exactly these two actions, in this order.
        QCOMPARE(menu, (QStringList{"Tick selected", "Untick selected"}));
        FFrame->UntickSelectedAct->trigger();
        // Rows 4 and 5 are still selected, so both are unticked: 12 - 2 = 10.
        QCOMPARE(photos.CheckedCount, kPictures - 2);
        QVERIFY(!photos.GetItem(4).Checked && !photos.GetItem(5).Checked);
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::PartiallyChecked);
        FFrame->TickSelectedAct->trigger();
        QCOMPARE(photos.CheckedCount, kPictures);
    }

    // Each row gives a picture's name and path and the caption the list must show for it.
    void captionOfALibraryPicture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("caption");
        QTest::addRow("a Photo Database picture: its number") << "1042" << "" << "1042";
        QTest::addRow("an iOS library picture: its file's name")
            << "57" << "DCIM/100APPLE/IMG_0042.HEIC" << "IMG_0042.HEIC";
        // A colon also separates the parts of a path, so the caption starts after the last colon.
        QTest::addRow("a full-size file in the colon form") << "7" << ":Full Resolution:2024:IMG_7.JPG" << "IMG_7.JPG";
        // With nothing after the last slash the caption falls back to the name.
        QTest::addRow("a path ending in a slash: the number") << "8" << "DCIM/" << "8";
    }

    void captionOfALibraryPicture()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, caption);
        TPhotoItem photo;
        photo.Name = name;
        photo.Path = path;
        QCOMPARE(TPictureListModel::Caption(photo), caption);
    }

    void cameraNamesShowWhole()
    {
        // Camera photos give the browser a camera roll, so the cell must be wide enough for their
        // file names.
        InstallCameraPhotos(FIpod, 2);
        Load();
        WaitForPreviews();
        const QFontMetrics metrics = FFrame->PictureList->fontMetrics();
        // A cell at the origin with the delegate's size, less half a border each side, gives the
        // caption area the delegate draws into.
        const QRect cell(QPoint(), FFrame->Delegate()->CellSize());
        const int half = TPictureDelegate::kItemBorder / 2;
        const QRect caption = FFrame->Delegate()->CaptionRect(cell.adjusted(half, half, -half, -half));
        for (const QString &name : {QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0004.PNG"),
                                   QStringLiteral("IMG_0042.HEIC"), QStringLiteral("DSC_0001.JPG")}) {
            QVERIFY2(caption.width() >= metrics.horizontalAdvance(name), qPrintable(name));
            QCOMPARE(TPictureDelegate::CaptionText(metrics, name, caption.width()), name);
        }
        // A name too long for the cell keeps its start and its extension.
        const QString longName = QStringLiteral("Holiday in the mountains 2024 - 0001.JPG");
        // Too long to fit, the name is shortened but keeps its first letter and ".JPG".
        const QString shown = TPictureDelegate::CaptionText(metrics, longName, caption.width());
        QVERIFY(shown.size() < longName.size());
        QVERIFY2(shown.startsWith(u'H') && shown.endsWith(QStringLiteral(".JPG")), qPrintable(shown));
    }

    void search_data()
    {
        QTest::addColumn<bool>("waitForPreviews");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("selected");
        // Matching ignores case and may hit anywhere in the name: "fAM" finds Family.
        QTest::addRow("letters a to z in any case") << true << "fAM" << true << "Family";
        QTest::addRow("the last album") << true << "oo" << true << "Zoo";
        QTest::addRow("no album matches") << true << "Beach" << false << "Albums";
        // Only the root is named "Albums", and it is never tested, so nothing is found.
        QTest::addRow("the root node is never tested") << true << "Albums" << false << "Albums";
        // Search finds nothing while previews load, and the selection stays on the root.
        QTest::addRow("while previews load") << false << "Zoo" << false << "Albums";
    }

    void search()
    {
        QFETCH(bool, waitForPreviews);
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QString, selected);
        Load();
        if (waitForPreviews)
            WaitForPreviews();
        // SearchNext returns whether an album was found and makes it the current item.
        QCOMPARE(FFrame->SearchNext(text), found);
        QCOMPARE(FFrame->PicList->currentItem()->text(0), selected);
        if (found) {
            // Each search starts again at the first album.
            QVERIFY(FFrame->SearchNext(text));
            QCOMPARE(FFrame->PicList->currentItem()->text(0), selected);
        }
    }

    void transferWhilePreviewsLoadStopsTheLoader()
    {
        // Enough pictures that the run is still going when Transfer comes:
        // the loader stops for it and takes up the rest afterwards.
        WriteLibrary(FIpod, 1000, {}, false);
        Load();
        QVERIFY(FDevice->ThumbnailsLoading);
        // The pointer turns null once the loader object is deleted, so it can be read after the
        // dialog.
        QPointer<TLoadAllThumbnailThd> first = FFrame->Loader();
        bool stoppedForIt = false, stillLoading = true;
        int filledAtStop = 0;
        QSignalSpy loaded(FFrame.get(), &TPicFrame::PreviewsLoaded);
        // Runs when the transfer options dialog opens: it notes whether the first loader has
        // ended, whether the device still reports loading and how many previews were filled, then
        // cancels the dialog.
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            stoppedForIt = first && first->Ended();
            stillLoading = FDevice->ThumbnailsLoading;
            for (int i = 0; i < FFrame->Library()->Photos.Count(); ++i)
                filledAtStop += FFrame->Library()->Photos.GetItem(i).Thumb.isNull() ? 0 : 1;
            options->reject();
        });
        // Cancelling the options makes StartTransfer return false.
        QVERIFY(!FFrame->StartTransfer());
        QVERIFY(FMessages.isEmpty()); // no refusal
        QVERIFY(stoppedForIt);
        QVERIFY(!stillLoading);
        // Fewer than 1000 previews at that point means the run was stopped part way.
        QVERIFY(filledAtStop < 1000);
        // The rest arrives after the dialog; the run is no failure.
        QVERIFY(FFrame->Loader() != first);
        WaitForPreviews();
        // One PreviewsLoaded, with true, covers both runs; the stopped run does not report on its
        // own.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().toBool(), true);
        QVERIFY(FFrame->Sb->text() != QStringLiteral("Some pictures cannot be loaded this time"));
        for (int i = 0; i < FFrame->Library()->Photos.Count(); ++i)
            QVERIFY(!FFrame->Library()->Photos.GetItem(i).Thumb.isNull());
    }

    void theLibraryIsReadOffTheWindowsThread()
    {
        FFrame = std::make_unique<TPicFrame>(nullptr);
        FFrame->resize(900, 600);
        TIpodPhotoDb *library = FFrame->Library();
        QThread *ui = QThread::currentThread();
        QThread *readOn = ui;
        QString shownMeanwhile;
        // The original camera roll lister, called by the wrapper below so the library still loads.
        const auto listCamera = library->Sources.LoadCameraRoll;
        // The wrapper records the thread it runs on, then asks the window's thread for the status
        // text and waits for the answer; on the window's own thread this blocking call could not
        // be served.
        library->Sources.LoadCameraRoll = [&](TIpodPhotoDb &db) {
            readOn = QThread::currentThread();
            // The window answers while the library is read: this call is
            // served by its event loop, and sees the waiting text.
            QMetaObject::invokeMethod(
                FFrame.get(), [&] { shownMeanwhile = FFrame->Sb->text(); }, Qt::BlockingQueuedConnection);
            return listCamera ? listCamera(db) : 0;
        };
        // LoadLibraryView returns with the library read, twelve pictures, having served the
        // window's events meanwhile.
        FFrame->LoadLibraryView();
        QVERIFY(readOn != ui);
        QCOMPARE(shownMeanwhile, QStringLiteral("Loading, please wait ..."));
        QVERIFY(FFrame->LibraryShown());
        QCOMPARE(library->Photos.Count(), kPictures);
        WaitForPreviews();
    }

    void browserFreedWhileTheLibraryIsRead()
    {
        // The device goes while the library is read: the window frees the
        // browser from inside the browser's wait for it.
        FFrame = std::make_unique<TPicFrame>(nullptr);
        TIpodPhotoDb *library = FFrame->Library();
        const auto listCamera = library->Sources.LoadCameraRoll;
        library->Sources.LoadCameraRoll = [&](TIpodPhotoDb &db) {
            // Queued, the reset runs from the events LoadLibraryView serves while it waits for the
            // read, so the browser is freed inside its own call.
            QMetaObject::invokeMethod(this, [this] { FFrame.reset(); }, Qt::QueuedConnection);
            return listCamera ? listCamera(db) : 0;
        };
        FFrame->LoadLibraryView();
        // LoadLibraryView still returns, and the freed browser leaves the global library pointer
        // cleared.
        QVERIFY(!FFrame);
        QCOMPARE(CurrentPhotoDb, nullptr);
    }

    void transferRefusals()
    {
        Load();
        WaitForPreviews();
        FMessages.clear();
        // Every picture starts ticked, so the click unticks them all and nothing is left to
        // transfer.
        FFrame->AllPicCb->click();
        QCOMPARE(FFrame->Library()->Photos.CheckedCount, 0);
        QVERIFY(!FFrame->StartTransfer());
        QCOMPARE(FMessages, QStringList{"Please select photos you want to transfer by checking their checkboxes."});
    }

    void loadFailure()
    {
        // Without the database file the library cannot be read.
        QFile::remove(FIpod + QStringLiteral("/Photos/Photo Database"));
        Load();
        QCOMPARE(FMessages, QStringList{"Either the photo library is empty or it cannot be accessed currently."});
        QVERIFY(!FFrame->Loaded());
        QVERIFY(!FFrame->PicList->isEnabled());
        // After a failed load nothing is loading: the status is empty, there is no loader and the
        // device flag stays clear.
        QVERIFY(FFrame->Sb->text().isEmpty());
        QVERIFY(!FFrame->Loader());
        QVERIFY(!FDevice->ThumbnailsLoading);
    }

    void closingTheBrowserStopsTheLoader()
    {
        // Enough pictures that the run is still going when the browser goes.
        WriteLibrary(FIpod, 1000, {}, false);
        Load();
        QVERIFY(FFrame->Loader());
        QVERIFY(FDevice->ThumbnailsLoading);
        QPointer<TLoadAllThumbnailThd> loader = FFrame->Loader();
        // Freeing the browser during a run deletes its loader, clears the device flag and clears
        // the global library pointer.
        FFrame.reset();
        QVERIFY(!loader);
        QVERIFY(!FDevice->ThumbnailsLoading); // the last done report reached the browser
        QCOMPARE(CurrentPhotoDb, nullptr);
    }

    void deviceLostWhilePreviewsLoad()
    {
        WriteLibrary(FIpod, 1000, {}, false);
        // The test's own device is dropped and the iPod unmounted, so the main form finds the iPod
        // itself when it is mounted.
        CurrentDevice = nullptr;
        FDevice.reset();
        FVolumes->Unmount(FIpod, false);
        TMainForm form(FVolumes.get(), FTemp->path());
        form.PictureFrameFactory = [](QWidget *owner) { return new TPicFrame(owner); };
        // Answers the product chooser with the photo button, so the form opens a picture browser.
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->PhotoBtn->click(); });
        form.FormActivate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(form.PictureFrame());
        auto *frame = static_cast<TPicFrame *>(form.PictureFrame());
        QPointer<TLoadAllThumbnailThd> loader = frame->Loader();
        QVERIFY(loader);
        QVERIFY(!frame->Loaded());
        // Waits until preview progress shows, so the loss below comes while the run is going.
        QTRY_VERIFY(frame->Sb->text().startsWith(QStringLiteral("Loading preview:  ")));
        bool loadingAtTheLoss = false;
        // When the loss message shows, records whether the browser still exists and had not
        // finished loading.
        Messages::SetHook([&](Messages::TIcon, const QString &text, Messages::TButtons) {
            FMessages << text;
            if (form.PictureFrame())
                loadingAtTheLoss = !form.PictureFrame()->Loaded();
            return true;
        });
        // The loss is acted on at once, with no event served in between: the
        // loader cannot run more than its unserved reports ahead of the
        // window, so it is still loading however fast the machine is.
        FVolumes->Unmount(FIpod);
        // The timer's handler is called directly, so the loss is acted on without waiting for the
        // timer.
        form.TimerTimer();
        QVERIFY(FMessages.contains(QStringLiteral("Lost connection to iPod")));
        QVERIFY(loadingAtTheLoss); // the browser went while its loader ran
        QTRY_VERIFY(!form.PictureFrame());
        QVERIFY(!loader);
        QCOMPARE(CurrentPhotoDb, nullptr);
        // The program goes on: the iPod plugged in again gets a fresh browser.
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(form.PictureFrame());
        CurrentDevice = nullptr;
    }

    void cameraRoll()
    {
        InstallCameraPhotos(FIpod, 4);
        Load();
        WaitForPreviews();
        // With camera photos present a second top-level node lists the camera roll.
        QTreeWidgetItem *camera = FFrame->PicList->topLevelItem(1);
        QVERIFY(camera);
        QCOMPARE(camera->text(0), QStringLiteral("Camera roll"));
        QCOMPARE(FFrame->Library()->CameraPhotos.Count(), 4);
        QPointer<TLoadAllThumbnailThd> libraryLoader = FFrame->Loader();
        FFrame->PicList->setCurrentItem(camera);
        QCOMPARE(FFrame->AllPicCb->text(), QStringLiteral("Camera roll"));
        QCOMPARE(Names(), (QStringList{"IMG_0000.JPG", "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
        QCOMPARE(FFrame->ViewText, QStringLiteral("4 pictures"));
        // The camera previews load now: the finished loader went first.
        QVERIFY(!libraryLoader);
        QVERIFY(!FFrame->Loaded());
        QVERIFY(!FFrame->PicList->isEnabled());
        QVERIFY(!FFrame->AllPicCb->isEnabled());
        QVERIFY(FDevice->ThumbnailsLoading);
        WaitForPreviews();
        QCOMPARE(FFrame->Sb->text(), QStringLiteral("4 pictures"));
        for (int i = 0; i < 4; ++i) {
            const QImage thumb = FFrame->Library()->CameraPhotos.GetItem(i).Thumb.Image();
            QCOMPARE(thumb.size(), QSize(100, 100)); // the library's preview cell
            // 192, 192, 192 is the placeholder's colour; a loaded preview differs from it.
            QVERIFY(thumb.pixelColor(50, 50) != QColor(192, 192, 192)); // a picture, not the placeholder
        }
        // Camera photos start unticked; ticks go to the camera roll's list.
        QCOMPARE(FFrame->Model()->index(0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Camera ticks change only the camera roll's counts; the library's twelve stay ticked.
        FFrame->Model()->setData(FFrame->Model()->index(2), Qt::Checked, Qt::CheckStateRole);
        QCOMPARE(FFrame->Library()->CameraPhotos.CheckedCount, 1);
        QCOMPARE(FFrame->Library()->Photos.CheckedCount, kPictures);
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::PartiallyChecked);
        FFrame->AllPicCb->click(); // one of four ticked: all get ticked
        QCOMPARE(FFrame->Library()->CameraPhotos.CheckedCount, 4);
        QCOMPARE(FFrame->AllPicCb->checkState(), Qt::Checked);
        FFrame->AllPicCb->click();
        QCOMPARE(FFrame->Library()->CameraPhotos.CheckedCount, 0);
        FFrame->AllPicCb->click();
        QCOMPARE(FFrame->Library()->CameraPhotos.CheckedCount, 4);
        QCOMPARE(FFrame->Library()->Photos.CheckedCount, kPictures);
        // A second visit does not load again.
        QPointer<TLoadAllThumbnailThd> cameraLoader = FFrame->Loader();
        // Leaving the camera roll and opening it again keeps the same loader and starts no new
        // run.
        Select(1);
        FFrame->PicList->setCurrentItem(camera);
        QVERIFY(FFrame->Loaded());
        QCOMPARE(FFrame->Loader(), cameraLoader.data());
        QVERIFY(FMessages.isEmpty());
    }

    void cameraRollSizes_data()
    {
        QTest::addColumn<int>("photos");
        QTest::addColumn<bool>("listed");
        // An empty camera folder still lists a camera roll node, and zero photos need no loading
        // run.
        QTest::addRow("an empty camera folder") << 0 << true;
        QTest::addRow("exactly 300 photos") << 300 << true;
        // More than 300 photos are not listed; the browser shows a hint and the camera folder
        // instead.
        QTest::addRow("301 photos: the hint") << 301 << false;
    }

    void cameraRollSizes()
    {
        QFETCH(int, photos);
        QFETCH(bool, listed);
        // Photos are plain files in DCIM/100APPLE, named IMG_0000.JPG onwards; their contents do
        // not matter here.
        QDir().mkpath(FIpod + QStringLiteral("/DCIM/100APPLE"));
        for (int i = 0; i < photos; ++i)
            WriteFile(FIpod + QStringLiteral("/DCIM/100APPLE/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), "x");
        Load();
        QStringList shown;
        // The folder that would be opened is recorded instead.
        FFrame->ShowFolder = [&](const QString &folder) { shown << folder; };
        WaitForPreviews();
        QTreeWidgetItem *camera = FFrame->PicList->topLevelItem(1);
        QVERIFY(camera);
        FFrame->PicList->setCurrentItem(camera);
        if (listed) {
            QCOMPARE(FFrame->Model()->rowCount(), photos);
            QCOMPARE(FFrame->ViewText, QString::number(photos) + QStringLiteral(" pictures"));
            QCOMPARE(FFrame->Loaded(), photos == 0); // no run for an empty roll
            WaitForPreviews();
            QVERIFY(FMessages.isEmpty());
            return;
        }
        QCOMPARE(FMessages, QStringList{"Please open the file manager, select the \"iPod\".\r\r"
                                        "You can find all the photos in its \"DCIM\" folder."});
        QCOMPARE(shown, QStringList{FDevice->DcimPath()});
        // Back to the whole library; the camera photos stay unticked and unlisted.
        QCOMPARE(FFrame->PicList->currentItem(), FFrame->AlbumsNode());
        QCOMPARE(FFrame->Model()->rowCount(), kPictures);
        QCOMPARE(FFrame->Sb->text(), QStringLiteral("12 pictures"));
        QVERIFY(FFrame->Loaded());
    }

    void transferSummary_data()
    {
        QTest::addColumn<bool>("picturesTicked");
        QTest::addColumn<int>("camera");
        QTest::addColumn<QString>("summary");
        QTest::addRow("pictures only") << true << 0 << "12 pictures";
        QTest::addRow("pictures and camera photos") << true << 3 << "15 pictures, 3 of them in the camera roll";
        QTest::addRow("camera photos only") << false << 2 << "2 pictures, 2 of them in the camera roll";
    }

    void transferSummary()
    {
        QFETCH(bool, picturesTicked);
        QFETCH(int, camera);
        QFETCH(QString, summary);
        InstallCameraPhotos(FIpod, 3);
        Load();
        WaitForPreviews();
        // Every picture starts ticked, so one click unticks the whole library.
        if (!picturesTicked)
            FFrame->AllPicCb->click();
        for (int i = 0; i < camera; ++i)
            FFrame->Library()->CameraPhotos.CheckItem(i);
        QString shown;
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            shown = options->InfoLb->text();
            options->reject();
        });
        QVERIFY(!FFrame->StartTransfer());
        // The options dialog sums the ticked items: 12 pictures plus 3 camera photos gives "15
        // pictures, 3 of them in the camera roll".
        QCOMPARE(shown, QStringLiteral("Transfer selected ") + summary);
    }

    void wholeTransferIntoAFolder()
    {
        InstallCameraPhotos(FIpod, 3);
        Load();
        WaitForPreviews();
        // 1011 is only in Family, so Family ends with two files, and the total is 11 pictures plus
        // 2 camera photos, 13 steps.
        FFrame->Library()->Photos.UncheckItem(11); // only in Family
        FFrame->Library()->CameraPhotos.CheckItem(0);
        FFrame->Library()->CameraPhotos.CheckItem(2);
        // The target ends in a slash, so file names are appended to it directly.
        const QString target = FTemp->filePath(QStringLiteral("Pictures/"));
        QString proposed;
        int steps = 0;
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            proposed = options->DestEdt->text();
            options->DestEdt->setText(target);
            // The progress dialog handler is set inside the options handler, before OK is clicked,
            // so it is ready when the progress dialog opens.
            WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
                steps = progress->Pb->maximum();
                connect(progress, &TProgressDialog::StatusShown, progress, [progress](int kind) {
                    // Kind 2 is the done status; the button is pressed after the handler returns.
                    if (kind == 2)
                        QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
                });
            });
            options->OKBtn->click();
        });
        QVERIFY(FFrame->StartTransfer());
        QString expected;
        // DefaultPictureFolder fills its argument with the folder the options dialog proposes.
        TIpodPhotoDb::DefaultPictureFolder(expected);
        QCOMPARE(proposed, expected);
        QCOMPARE(steps, 13);
        // Album folders (the first scheme): a picture in two albums goes to
        // the later one, a picture in none to the folder itself.
        QStringList files;
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(target.size());
        files.sort();
        // 1003, in both Holiday and Family, lands in Family; 1007 and 1009, in no album, land in
        // the target itself.
        QCOMPARE(files, (QStringList{"1007.jpg", "1009.jpg", "Camera_Roll/IMG_0000.JPG", "Camera_Roll/IMG_0002.JPG",
                                     "Family/1003.jpg", "Family/1010.jpg", "Holiday/1000.jpg", "Holiday/1001.jpg",
                                     "Holiday/1002.jpg", "Holiday/1004.jpg", "Holiday/1005.jpg", "Holiday/1006.jpg",
                                     "Zoo/1008.jpg"}));
        // The copy comes from the 320 x 240 export block, not from the 100 x 100 preview.
        QCOMPARE(QImage(target + QStringLiteral("Zoo/1008.jpg")).size(), QSize(320, 240));
        QCOMPARE(FFrame->LastReport(), QStringLiteral("\r\nCopy pictures: 11/11\r\nCopy camera photos: 2/2"));
        QCOMPARE(FUrls.Opened, QList<QUrl>{QUrl::fromLocalFile(target)});
        QVERIFY(FMessages.isEmpty());
    }

    void refusedFolderShowsTheReason()
    {
        Load();
        WaitForPreviews();
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            // A folder inside the iPod is refused, and the message names the iPod folder.
            options->DestEdt->setText(FIpod + QStringLiteral("/Copies/"));
            options->OKBtn->click();
        });
        QVERIFY(!FFrame->StartTransfer());
        QCOMPARE(FMessages.size(), 1);
        QVERIFY2(FMessages.first().startsWith(FIpod + QStringLiteral(" is your iPod.")), qPrintable(FMessages.first()));
    }

    void deviceLostDuringAPictureTransfer_data()
    {
        QTest::addColumn<QString>("where");
        // Where the iPod is lost: while the options dialog is up, while copying, or once the
        // progress dialog shows Done.
        QTest::addRow("in the options dialog") << "options";
        QTest::addRow("while pictures are copied") << "copying";
        QTest::addRow("in the finished progress dialog") << "done";
    }

    void deviceLostDuringAPictureTransfer()
    {
        QFETCH(QString, where);
        CurrentDevice = nullptr;
        FDevice.reset();
        FVolumes->Unmount(FIpod, false);
        TMainForm form(FVolumes.get(), FTemp->path());
        form.PictureFrameFactory = [](QWidget *owner) { return new TPicFrame(owner); };
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->PhotoBtn->click(); });
        form.FormActivate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(form.PictureFrame() && form.PictureFrame()->Loaded());
        QPointer<TBrowserFrame> frame = form.PictureFrame();
        // Watched, not compared by address: a new device may be built where
        // the lost one was.
        const QPointer<const TIpodDevice> device(form.Device());
        int actedOut = 0;
        // The iPod goes and the window's timer fires (twice) inside the
        // dialog: nothing may be freed while the dialog is up.
        auto loseIpod = [&] {
            QSignalSpy fired(form.Timer, &QTimer::timeout);
            FVolumes->Unmount(FIpod);
            QTRY_VERIFY(fired.size() >= 2);
            QVERIFY(!frame.isNull());
            QVERIFY(!FMessages.join(u'|').contains(QStringLiteral("Lost connection")));
            ++actedOut;
        };
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            if (where == QLatin1String("options")) {
                loseIpod();
                options->reject();
                return;
            }
            options->DestEdt->setText(FTemp->filePath(QStringLiteral("Out/")));
            WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
                connect(progress, &TProgressDialog::StepShown, progress, [&](int value) {
                    if (where == QLatin1String("copying") && value == 2) {
                        // The volume is gone for real: what is left to copy fails.
                        QVERIFY(QDir().rename(FIpod, FIpod + QStringLiteral("-pulled")));
                        loseIpod();
                    }
                });
                connect(progress, &TProgressDialog::StatusShown, progress, [&, progress](int kind) {
                    if (kind != 2)
                        return;
                    if (where == QLatin1String("done"))
                        loseIpod();
                    QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
                });
            });
            options->OKBtn->click();
        });
        // Runs the whole transfer with the dialogs answered by the handlers above.
        form.TransBtnClick();
        // Each row loses the iPod exactly once.
        QCOMPARE(actedOut, 1);
        // Once the dialogs close, the loss is acted on: the browser goes and one loss message
        // shows.
        QTRY_VERIFY(frame.isNull());
        QCOMPARE(FMessages.count(QStringLiteral("Lost connection to iPod")), 1);
        QVERIFY(device.isNull());
        // The form holds a device again once the loss has been handled.
        QVERIFY(form.Device() != nullptr);
        QCOMPARE(CurrentPhotoDb, nullptr);
        if (where == QLatin1String("copying")) {
            const QString report = form.ReadLastReport();
            // The transfer ran to its end (the thumbnail file it had open
            // still reads) and its report was written before the loss.
            QVERIFY2(report.contains(QStringLiteral("Copy pictures: 12/")), qPrintable(report));
        }
        // Later timer ticks must not report the same loss again.
        QTest::qWait(400);
        QCOMPARE(FMessages.count(QStringLiteral("Lost connection to iPod")), 1);
        CurrentDevice = nullptr;
    }

private:
    // Builds a new browser and reads the library; previews go on loading after it returns.
    void Load()
    {
        FFrame = std::make_unique<TPicFrame>(nullptr);
        FFrame->resize(900, 600);
        FFrame->LoadLibraryView();
    }

    void WaitForPreviews()
    {
        // Large libraries need time to load, hence the twenty-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(FFrame->Loaded(), 20000);
    }

    void Select(int node)
    {
        QTreeWidgetItem *albums = FFrame->PicList->topLevelItem(0);
        // Node 0 is the root; node k is the k-th album below it.
        FFrame->PicList->setCurrentItem(node == 0 ? albums : albums->child(node - 1));
    }

    QStringList Names() const
    {
        QStringList names;
        // Each row's display text, the caption the list shows.
        for (int row = 0; row < FFrame->Model()->rowCount(); ++row)
            names << FFrame->Model()->index(row).data().toString();
        return names;
    }

    // Kept for the whole run; the settings folder points into it.
    std::unique_ptr<QTemporaryDir> FSettings;
    // Made fresh by each init; it holds the iPod folder and transfer targets.
    std::unique_ptr<QTemporaryDir> FTemp;
    QString FIpod;
    std::unique_ptr<TFakeVolumeSource> FVolumes;
    std::unique_ptr<TIpodDevice> FDevice;
    // Declared last of these three, so it is destroyed before FDevice and FVolumes.
    std::unique_ptr<TPicFrame> FFrame;
    // Texts of the message boxes shown in the current test.
    QStringList FMessages;
    TUrlRecorder FUrls;
};

QTEST_MAIN(TestPicFrame)
#include "tst_picframe.moc"
