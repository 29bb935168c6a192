// The music browser on a fixture iPod: views, ticks, sorting, search and
// the whole transfer through the options and progress dialogs.
#include "checkheader.h"
#include "coverpane.h"
#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "itunesdbwriter.h"
#include "mainform.h"
#include "mediaframe.h"
#include "messages.h"
#include "modal.h"
#include "mp3writer.h"
#include "mpdserver.h"
#include "photodbwriter.h"
#include "musicdb.h"
#include "productform.h"
#include "productinfo.h"
#include "urlrecorder.h"
#include "progressdialog.h"
#include "tracklistmodel.h"
#include "transform.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

using namespace velmora;
using namespace velmora::fixtures;
using namespace velmora::test;

namespace {
struct TSpec {
    const char *title, *artist, *album, *extension;
    quint32 size;
    quint32 ms;
};

// Ten tracks: music, a movie, a book, a tone; titles that differ in case.
const TSpec kTracks[] = {
    {"banana", "Zed", "Fruit", ".mp3", 3000, 200000},   {"Apple", "Yann", "Fruit", ".mp3", 2000, 100000},
    {"apple", "Xena", "Tree", ".mp3", 2500, 300000},    {"Éclair", "Will", "Cake", ".mp3", 1000, 150000},
    {"éclair", "Vera", "Cake", ".mp3", 1100, 150000},   {"The Movie", "Studio", "Films", ".m4v", 9000, 5000000},
    {"A Book", "Writer", "Pages", ".epub", 700, 0},     {"Ring", "Phone", "Tones", ".m4r", 300, 30000},
    {"Cherry Love", "Ursula", "Fruit", ".mp3", 1200, 250000}, {"Date", "Tom", "Love Songs", ".mp3", 1300, 260000},
};
// Ten, the number of rows in kTracks; the per-test setup gives the tracks the ids 500 to 509 and
// the database ids 0x7000 to 0x7009 from this same index.
constexpr int kTrackCount = int(std::size(kTracks));

// Reads the titles in the model's current row order and filter: each row is mapped through TrackAt
// to an index into the library's track list, so the result shows both sorting and which view is
// selected.
QStringList Titles(const TMediaFrame &frame)
{
    QStringList titles;
    // Each row comes from the model and each title from the library, so this reflects the current
    // view only.
    for (int row = 0; row < frame.Model()->rowCount(); ++row)
        titles << frame.Library()->Tracks[frame.Model()->TrackAt(row)].Title;
    return titles;
}
} // namespace

// Each test function gets a fresh fixture iPod from init and leaves through cleanup; tests that
// need the whole window build their own TMainForm and fake volumes instead of using FFrame.
class TestMediaFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The settings folder lives for the whole run and is only cleared per test, so no test
        // reads or writes the machine's real settings.
        FSettings = std::make_unique<QTemporaryDir>();
        UseSettingsFolder(FSettings->path());
        // Every file URL that the code under test opens goes to FUrls' "open" slot instead of a
        // file manager, which lets transferThatFinishes compare the opened folder.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FUrls, "open");
    }

    // Undoes the URL handler set in initTestCase.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        // Runs before every test function and every data row, so settings, recorded messages,
        // recorded URLs and the per-test message callback all start empty.
        OpenSettings()->clear();
        FMessages.clear();
        FUrls.Opened.clear();
        FOnMessage = nullptr;
        // Every message box text is recorded in FMessages and passed to FOnMessage when set. No
        // box is left waiting for an answer, so a test can count messages and can react inside the
        // moment a message appears.
        Messages::SetHook([this](Messages::TIcon, const QString &text, Messages::TButtons) {
            FMessages << text;
            if (FOnMessage)
                FOnMessage(text);
            return true;
        });
        // A new temporary folder per test, so output folders, artwork files and a removed iTunesDB
        // never carry over into the next test.
        FTemp = std::make_unique<QTemporaryDir>();
        FIpod = FTemp->filePath(QStringLiteral("IPOD"));
        MakeIpodFolder(FIpod);
        TITunesDbWriter writer;
        TDbPlaylist master;
        master.Name = QStringLiteral("Anna's iPod");
        for (int i = 0; i < kTrackCount; ++i) {
            const TSpec &entry = kTracks[i];
            TDbTrack track;
            // Ids start at 500, so the playlist ids below map 509 to "Date" and 501 to "Apple".
            track.Id = quint32(500 + i);
            track.Title = QString::fromUtf8(entry.title);
            track.Artist = QString::fromUtf8(entry.artist);
            track.Album = QString::fromUtf8(entry.album);
            track.Size = entry.size;
            track.DurationMs = entry.ms;
            // Each database id is 0x7000 plus the row index; the cover tests use the same value as
            // an image's SongId to attach artwork to a track.
            track.DatabaseId = 0x7000 + quint64(i);
            // For row 3 this gives "T3.mp3". The database keeps the iPod's colon-separated
            // location, and the file itself goes to the matching folder.
            const QString name = QStringLiteral("T%1%2").arg(i).arg(QLatin1String(entry.extension));
            track.Location = QStringLiteral(":iPod_Control:Music:F00:") + name;
            // The file is filled with exactly entry.size bytes, so its size on disk and its size
            // in the database agree.
            WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/") + name, PatternBytes(entry.size));
            writer.Tracks << track;
            master.TrackIds << track.Id;
        }
        TDbPlaylist mix;
        mix.Name = QStringLiteral("Mix");
        // Expected view: Date, Apple, Date. Id 999 has no track and is left out, and the repeated
        // 509 shows twice (see the playlist row of viewsAndTheirStatusTexts_data).
        mix.TrackIds = {509, 999, 501, 509}; // an id without a track, and one member twice
        TDbPlaylist smart;
        smart.Name = QStringLiteral("Smart");
        // The smart playlist holds only id 500, so its view is "banana" alone.
        smart.Smart = true;
        smart.TrackIds = {500};
        // The master playlist comes first. The Library node then has the four categories as
        // children 0 to 3, with Mix at 4 and Smart at 5; the master playlist gets no child of its
        // own.
        writer.Playlists = {master, mix, smart};
        WriteFile(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"), writer.Build());

        FVolumes = std::make_unique<TFakeVolumeSource>();
        // The fake source reports the fixture folder as a mounted volume, so the device scan below
        // finds the iPod there.
        FVolumes->Mount(FIpod, true, false);
        FDevice = std::make_unique<TIpodDevice>(nullptr, nullptr, FVolumes.get());
        // Setup fails here if the scan does not find the mounted fixture; every test depends on
        // it.
        QVERIFY(FDevice->ScanDrives());
        // The global device pointer is set to the fixture's device, and cleanup clears it before
        // that device is destroyed.
        CurrentDevice = FDevice.get();
    }

    void cleanup()
    {
        // The frame goes first, then the global device pointer is cleared, and only then is the
        // device destroyed, so the global never points at a freed device.
        FFrame.reset();
        CurrentDevice = nullptr;
        FDevice.reset();
        FVolumes.reset();
        Messages::SetHook(nullptr);
    }

    void modelPassesTheModelTester()
    {
        Load();
        // The tester watches the model through every change below (view switches, a descending
        // sort, a tick change and a tick-all) and fails the test on any model contract violation.
        QAbstractItemModelTester tester(FFrame->Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        Select(1);
        Select(-1);
        FFrame->Model()->sort(TTrackListModel::ColName, Qt::DescendingOrder);
        FFrame->Model()->setData(FFrame->Model()->index(0, TTrackListModel::ColName), Qt::Unchecked, Qt::CheckStateRole);
        FFrame->Model()->SetAllChecked(true);
    }

    void viewsAndTheirStatusTexts_data()
    {
        // Node -1 selects the Library root. Any other value is a child index under it: 0 to 3 are
        // the categories, 4 is Mix and 5 is Smart.
        QTest::addColumn<int>("node"); // -1 Library, else child of Library
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("status");
        // KB is bytes divided by 1024, shown with two decimals. All ten sizes add up to 22100
        // bytes, and 22100 / 1024 = 21.58. The count word stays "tracks" even for one track.
        QTest::addRow("Library") << -1
                                 << QStringList{"banana", "Apple", "apple", "Éclair", "éclair", "The Movie", "A Book",
                                                "Ring", "Cherry Love", "Date"}
                                 << "10 tracks 21.58 KB";
        // The seven .mp3 sizes add up to 12100 bytes, and 12100 / 1024 = 11.816, shown as 11.82.
        QTest::addRow("Music") << 0 << QStringList{"banana", "Apple", "apple", "Éclair", "éclair", "Cherry Love", "Date"}
                               << "7 tracks 11.82 KB";
        // 9000 / 1024 = 8.789, shown as 8.79; likewise 700 gives 0.68 and 300 gives 0.29.
        QTest::addRow("Movies") << 1 << QStringList{"The Movie"} << "1 tracks 8.79 KB";
        QTest::addRow("Books") << 2 << QStringList{"A Book"} << "1 tracks 0.68 KB";
        QTest::addRow("Tones") << 3 << QStringList{"Ring"} << "1 tracks 0.29 KB";
        // Date, Apple and Date again: 1300 + 2000 + 1300 = 4600 bytes, and 4600 / 1024 = 4.49. The
        // duplicate counts twice and the missing id counts nothing.
        QTest::addRow("playlist: missing id left out, twice listed twice")
            << 4 << QStringList{"Date", "Apple", "Date"} << "3 tracks 4.49 KB";
        QTest::addRow("smart playlist") << 5 << QStringList{"banana"} << "1 tracks 2.93 KB";
    }

    void viewsAndTheirStatusTexts()
    {
        QFETCH(int, node);
        QFETCH(QStringList, titles);
        QFETCH(QString, status);
        Load();
        // Six children, with Mix at index 4, confirm the child indexes used by the data rows.
        QCOMPARE(FFrame->MediaList->topLevelItem(0)->childCount(), 6); // four categories, two playlists
        QCOMPARE(FFrame->MediaList->topLevelItem(0)->child(4)->text(0), QStringLiteral("Mix"));
        Select(node);
        QCOMPARE(Titles(*FFrame), titles);
        // The status bar and the frame's ViewText must carry the same text.
        QCOMPARE(FFrame->Sb->text(), status);
        QCOMPARE(FFrame->ViewText, status);
    }

    // The selected track's cover, read off the window's thread and kept per
    // album: a second look at the album reads nothing.
    void coverPane()
    {
        TPhotoDbWriter artwork;
        QByteArray blocks;
        // Covers go to tracks 0 ("banana", red) and 3 ("Éclair", blue) only; every other track has
        // no artwork.
        for (int i : {0, 3}) {
            TDbImage image;
            image.Id = quint32(90 + i);
            image.SongId = 0x7000 + quint64(i);
            // Each 200 by 200 RGB565 image takes 200 * 200 * 2 = 80000 bytes. Taking the offset
            // from blocks.size() places the first image at 0 and the second at 80000 in the same
            // .ithmb file.
            image.Refs << TPhotoRef{1029, QStringLiteral(":F1029_1.ithmb"), quint32(blocks.size()), 80000, 200, 200, 0, 0, 2};
            QImage cover(200, 200, QImage::Format_RGB32);
            cover.fill(i == 0 ? Qt::red : Qt::blue);
            blocks += Rgb565Block(cover);
            artwork.Images << image;
        }
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Artwork/ArtworkDB"), artwork.Build());
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Artwork/F1029_1.ithmb"), blocks);
        Load();
        TCoverPane *pane = FFrame->CoverPane;
        QCOMPARE(pane->objectName(), QStringLiteral("CoverImg"));
        QSignalSpy shown(pane, &TCoverPane::CoverShown);
        // The model may be sorted, so the row is found through TrackAt rather than assumed to
        // equal the track index.
        auto select = [&](int track) {
            for (int row = 0; row < FFrame->Model()->rowCount(); ++row)
                if (FFrame->Model()->TrackAt(row) == track)
                    FFrame->MusicList->setCurrentIndex(FFrame->Model()->index(row, TTrackListModel::ColName));
        };
        select(0);
        // The cover is read off the window's thread, so the test waits for the CoverShown signal
        // before it looks at the pane.
        QVERIFY(shown.wait());
        QVERIFY(pane->ShowsCover());
        // The red fill comes back as 248 rather than 255 after the RGB565 round trip.
        QCOMPARE(pane->pixmap().toImage().pixelColor(80, 80).red(), 248);
        // "Apple" is by another artist on an album of the same name and has no artwork. It is
        // still a separate load, and it shows the "No cover" text.
        select(1);
        QVERIFY(shown.wait());
        QVERIFY(!pane->ShowsCover());
        QCOMPARE(pane->text(), QStringLiteral("No cover"));
        select(3);
        QVERIFY(shown.wait());
        QCOMPARE(pane->pixmap().toImage().pixelColor(80, 80).blue(), 248);
        // Three distinct albums, three loads.
        QCOMPARE(pane->LoadCount(), 3);
        shown.clear();
        select(0);
        // The cached album is shown synchronously: the signal has already fired once without a
        // wait, and the load count stays at 3.
        QCOMPARE(shown.size(), 1); // from the album's cache, at once
        QCOMPARE(pane->LoadCount(), 3);
        QCOMPARE(pane->pixmap().toImage().pixelColor(80, 80).red(), 248);
    }

    // The transfer saves the album covers through the pane's reader: the
    // artwork database the pane has read is not read again (here it is gone
    // from the device by then, and the cover is saved all the same).
    void transferSavesCoversThroughThePanesReader()
    {
        TPhotoDbWriter artwork;
        TDbImage image;
        image.Id = 91;
        // SongId 0x7001 attaches this cover to track 1, "Apple" by Yann on "Fruit".
        image.SongId = 0x7001;
        image.Refs << TPhotoRef{1029, QStringLiteral(":F1029_1.ithmb"), 0, 80000, 200, 200, 0, 0, 2};
        artwork.Images << image;
        QImage cover(200, 200, QImage::Format_RGB32);
        cover.fill(Qt::red);
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Artwork/ArtworkDB"), artwork.Build());
        WriteFile(FIpod + QStringLiteral("/iPod_Control/Artwork/F1029_1.ithmb"), Rgb565Block(cover));
        Load();
        TCoverPane *pane = FFrame->CoverPane;
        QSignalSpy shown(pane, &TCoverPane::CoverShown);
        for (int row = 0; row < FFrame->Model()->rowCount(); ++row)
            if (FFrame->Model()->TrackAt(row) == 1)
                FFrame->MusicList->setCurrentIndex(FFrame->Model()->index(row, TTrackListModel::ColName));
        QVERIFY(shown.wait());
        QVERIFY(pane->ShowsCover());
        // The artwork database is deleted after the pane has read it. The cover saved below
        // therefore has to come from what the pane already read.
        QVERIFY(QFile::remove(FIpod + QStringLiteral("/iPod_Control/Artwork/ArtworkDB")));

        // Only "Apple" stays ticked, so the transfer copies one track with one album cover.
        for (int i = 0; i < kTrackCount; ++i)
            FFrame->Library()->UncheckItem(i);
        FFrame->Library()->CheckItem(1);
        const QString target = FTemp->filePath(QStringLiteral("Out"));
        // The handler runs when the options form comes up modally inside StartTransfer. It fills
        // the form, arranges for the progress dialog to close at the end, and confirms.
        WhenModalIs<TTransForm>([&](TTransForm *form) {
            form->DestEdt->setText(target);
            // Format index 0 writes artist and album folders, which gives the Yann/Fruit path
            // checked below.
            form->FormatCb->setCurrentIndex(0);
            form->iTunesCb->setChecked(false);
            form->CoversCb->setChecked(true);
            CloseProgressAtTheEnd();
            form->OKBtn->click();
        });
        QVERIFY(FFrame->StartTransfer());
        // The log gains one line per finished phase, each line led by "\r\n": one of one track
        // copied, then one album cover.
        QCOMPARE(FFrame->Library()->ErrorLog, QStringLiteral("\r\nCopy tracks: 1/1\r\nAlbum covers: 1"));
        const QImage saved(target + QStringLiteral("/Yann/Fruit/cover.jpg"));
        QCOMPARE(saved.size(), QSize(200, 200));
        // The check allows for JPEG loss in the saved cover, so it asks only for a strongly red
        // centre pixel.
        QVERIFY(saved.pixelColor(100, 100).red() > 200);
    }

    // The pane keeps the covers of the albums shown last, not of every
    // album ever shown.
    void coverPaneKeepsTheLatestAlbums()
    {
        // A pane built on its own on the fixture device. This fixture has no artwork database, so
        // every album ends as "No cover".
        TCoverPane pane(FDevice.get(), nullptr);
        QSignalSpy shown(&pane, &TCoverPane::CoverShown);
        // Ten more albums than the cache holds, so the earliest albums must be evicted.
        const int albums = TCoverPane::kCachedAlbums + 10;
        auto show = [&](int album) {
            TTrackItem track;
            track.Artist = QStringLiteral("Artist");
            track.Album = QStringLiteral("Album %1").arg(album);
            pane.ShowTrack(&track);
        };
        for (int album = 0; album < albums; ++album) {
            show(album);
            // The signal may already have fired by the time show returns; the test only waits when
            // it has not.
            QVERIFY(shown.size() == album + 1 || shown.wait());
        }
        QCOMPARE(pane.LoadCount(), albums);
        // The most recently shown album is still cached and needs no new load.
        show(albums - 1); // kept
        QCOMPARE(pane.LoadCount(), albums);
        // Album 0 was one of the first ten shown, so it has been evicted and is read again, which
        // raises the load count by one.
        show(0); // let go, read again
        QCOMPARE(pane.LoadCount(), albums + 1);
        QVERIFY(shown.wait());
        QCOMPARE(pane.text(), QStringLiteral("No cover"));
    }

    void emptyCategory()
    {
        // A library without tones: the Tones view is empty with a zero total.
        Load();
        // Track 7, the tone, becomes music after loading. The Tones view selected next is built
        // from the kinds as they are at selection time.
        FFrame->Library()->Tracks[7].Kind = mkMusic;
        Select(3);
        QCOMPARE(FFrame->Model()->rowCount(), 0);
        // An empty view still gets a status text, with a zero count and "0.00 KB".
        QCOMPARE(FFrame->Sb->text(), QStringLiteral("0 tracks 0.00 KB"));
    }

    void ticksAreSharedBetweenViews()
    {
        Load();
        Select(0);
        TTrackListModel *model = FFrame->Model();
        // Row 1 of the Music view is "Apple" (2000 bytes). Unticking it lowers the library-wide
        // counters to 9 tracks and 20100 bytes.
        QVERIFY(model->setData(model->index(1, TTrackListModel::ColName), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, kTrackCount - 1);
        QCOMPARE(FFrame->Library()->Tracks.CheckedSize, qint64(22100 - 2000));
        Select(-1);
        // Row 1 of the Library view is "Apple" too, and it shows unticked: ticks belong to the
        // library's tracks, not to any one view.
        QCOMPARE(model->data(model->index(1, TTrackListModel::ColName), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model->data(model->index(0, TTrackListModel::ColName), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(FFrame->Sb->text(), QStringLiteral("10 tracks 21.58 KB")); // totals of the view, not of the ticks
    }

    void headerBoxTicksTheViewOnly()
    {
        Load();
        // All tracks start ticked after loading, so the header box starts checked.
        QVERIFY(FFrame->Header->IsChecked());
        Select(1); // Movies
        // In the Movies view the box unticks only "The Movie" (track 5), which leaves 9 of 10
        // ticked.
        ClickHeaderBox();
        QVERIFY(!FFrame->Header->IsChecked());
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, kTrackCount - 1);
        QVERIFY(!FFrame->Library()->Tracks[5].Checked);
        Select(0); // the header box keeps its state across views
        QVERIFY(!FFrame->Header->IsChecked());
        // The first click ticks every track of the Music view; they were all ticked already, so
        // the count stays at 9.
        ClickHeaderBox();
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, kTrackCount - 1);
        // The second click unticks the seven music tracks, leaving the book and the tone: 10 - 1 -
        // 7 = 2.
        ClickHeaderBox();
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, kTrackCount - 1 - 7);
        // The check box does not sort.
        QCOMPARE(FFrame->Model()->SortColumn(), -1);
    }

    void sortingIsStableAndCarriesOver()
    {
        Load();
        Select(0);
        // The first click on a header sorts ascending.
        ClickHeader(TTrackListModel::ColName);
        // Letter case is ignored, accented ones too, so Apple and apple,
        // Éclair and éclair compare equal and keep their order.
        QCOMPARE(Titles(*FFrame), (QStringList{"Apple", "apple", "banana", "Cherry Love", "Date", "Éclair", "éclair"}));
        ClickHeader(TTrackListModel::ColName);
        QCOMPARE(Titles(*FFrame), (QStringList{"Éclair", "éclair", "Date", "Cherry Love", "banana", "Apple", "apple"}));
        // The Time sort ascends by duration: 100000 (Apple), 150000 twice (Éclair, éclair, in
        // their previous order), 200000, 250000, 260000 and 300000 (apple).
        ClickHeader(TTrackListModel::ColTime);
        QCOMPARE(Titles(*FFrame), (QStringList{"Apple", "Éclair", "éclair", "banana", "Cherry Love", "Date", "apple"}));
        Select(-1); // the next view comes sorted by Time, ascending
        // In the Library view "A Book" has duration 0 and "The Movie" 5000000, the two ends of the
        // Time order.
        QCOMPARE(Titles(*FFrame).first(), QStringLiteral("A Book"));
        QCOMPARE(Titles(*FFrame).last(), QStringLiteral("The Movie"));
        QCOMPARE(FFrame->Model()->SortColumn(), int(TTrackListModel::ColTime));
    }

    void sizesCompareOnAllSixtyFourBits()
    {
        Load();
        // 5 << 30 is 5368709120 bytes. Cut to 32 bits it would be 1073741824, the same as 1 << 30,
        // and the two tracks would tie. Only a full 64-bit compare puts banana after Apple.
        FFrame->Library()->Tracks[0].Size = qint64(5) << 30;
        FFrame->Library()->Tracks[1].Size = qint64(1) << 30;
        Select(-1);
        ClickHeader(TTrackListModel::ColSize);
        // Ascending by size: banana at 5 GiB is last and Apple at 1 GiB is second to last, at
        // index 8 of 10.
        QCOMPARE(Titles(*FFrame).last(), QStringLiteral("banana"));
        QCOMPARE(Titles(*FFrame).at(8), QStringLiteral("Apple"));
    }

    void search()
    {
        Load();
        Select(-1);
        // No selection: the first match from the top.
        QVERIFY(FFrame->SearchNext(QStringLiteral("love")));
        QCOMPARE(SelectedRows(), QList<int>{8}); // "Cherry Love" by title
        // From the selection on: the album "Love Songs" of the next row.
        QVERIFY(FFrame->SearchNext(QStringLiteral("love")));
        QCOMPARE(SelectedRows(), QList<int>{9});
        // Wraps to the top, finds row 8 again.
        QVERIFY(FFrame->SearchNext(QStringLiteral("LOVE")));
        QCOMPARE(SelectedRows(), QList<int>{8});
        // Only the selected row matches: no match, selection unchanged.
        QVERIFY(!FFrame->SearchNext(QStringLiteral("cherry")));
        QCOMPARE(SelectedRows(), QList<int>{8});
        // Accents and case are ignored, on both sides.
        QVERIFY(!FFrame->SearchNext(QStringLiteral("ÉCLAIR X")));
        FFrame->MusicList->clearSelection();
        // With no selection the search starts from the top. "eclair" matches "Éclair" at row 3,
        // and the next search matches "éclair" at row 4.
        QVERIFY(FFrame->SearchNext(QStringLiteral("eclair")));
        QCOMPARE(SelectedRows(), QList<int>{3});
        QVERIFY(FFrame->SearchNext(QStringLiteral("ÉCLAIR")));
        QCOMPARE(SelectedRows(), QList<int>{4});
        FFrame->Library()->Tracks[7].Artist = QStringLiteral("Björk");
        FFrame->Library()->Tracks[9].Album = QStringLiteral("Sigur Rós, Mølle & Straße");
        QVERIFY(FFrame->SearchNext(QStringLiteral("bjork")));
        QCOMPARE(SelectedRows(), QList<int>{7});
        // "ø" folds to "o" and "ß" to "ss", so the search text written without them still matches
        // the album of row 9.
        QVERIFY(FFrame->SearchNext(QStringLiteral("ros, molle & strasse")));
        QCOMPARE(SelectedRows(), QList<int>{9});
    }

    void collationOrder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("sorted");
        // Titles of the ten tracks, in library order.
        const QStringList english{"Adam", "Ångström", "emilie", "Émilie", "Örjan", "Oscar", "Track 2", "Track 10",
                                  "zebra", "Zoe"};
        QTest::addRow("English: accents beside their letters, numbers by value") << "en_US" << english;
        QTest::addRow("no language chosen (C): the English order") << "C" << english;
        QTest::addRow("Swedish: Å and Ö after Z")
            << "sv_SE"
            << QStringList{"Adam", "emilie", "Émilie", "Oscar", "Track 2", "Track 10", "zebra", "Zoe", "Ångström", "Örjan"};
    }

    void collationOrder()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, sorted);
        const QLocale before;
        // The C locale is set through QLocale::c(), since the test data's "C" is a name rather
        // than a language.
        QLocale::setDefault(locale == QStringLiteral("C") ? QLocale::c() : QLocale(locale));
        Load();
        // These titles replace the fixture titles by index, in this order, before the view is
        // shown.
        const QStringList titles{"Zoe", "Émilie", "Track 10", "zebra", "Örjan", "Adam", "emilie", "Track 2", "Oscar",
                                 "Ångström"};
        for (int i = 0; i < kTrackCount; ++i)
            FFrame->Library()->Tracks[i].Title = titles[i];
        Select(-1);
        FFrame->Model()->sort(TTrackListModel::ColName, Qt::AscendingOrder);
        const QStringList shown = Titles(*FFrame);
        // The default locale is restored before the compare, so a failing row does not leave its
        // locale behind for later tests.
        QLocale::setDefault(before);
        QCOMPARE(shown, sorted);
    }

    void keyboardAndMenuTickTheSelection()
    {
        Load();
        Select(-1);
        // Key clicks need a visible, exposed window with focus on the list.
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        TTrackList &tracks = FFrame->Library()->Tracks;
        QTreeView *list = FFrame->MusicList;
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(SelectedRows().size(), kTrackCount);
        // The whole selection is ticked, so Space unticks all of it.
        QTest::keyClick(list, Qt::Key_Space); // all ticked: Space unticks them
        QCOMPARE(tracks.CheckedCount, 0);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(tracks.CheckedCount, kTrackCount);
        // Two selected, one of them unticked: Space ticks both.
        FFrame->Model()->setData(FFrame->Model()->index(2, TTrackListModel::ColName), Qt::Unchecked, Qt::CheckStateRole);
        list->selectionModel()->select(QItemSelection(FFrame->Model()->index(1, 0), FFrame->Model()->index(2, 0)),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(tracks.CheckedCount, kTrackCount);
        QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
        QStringList menu;
        for (const QAction *action : list->actions())
            menu << action->text();
        // The context menu holds exactly these two actions, in this order.
        QCOMPARE(menu, (QStringList{"Tick selected", "Untick selected"}));
        // The actions work on the selection, rows 1 and 2, so unticking lowers the count by two.
        FFrame->UntickSelectedAct->trigger();
        QCOMPARE(tracks.CheckedCount, kTrackCount - 2);
        QVERIFY(!tracks[FFrame->Model()->TrackAt(1)].Checked && !tracks[FFrame->Model()->TrackAt(2)].Checked);
        FFrame->TickSelectedAct->trigger();
        QCOMPARE(tracks.CheckedCount, kTrackCount);
    }

    void searchWithoutSelectionDoesNotWrap()
    {
        Load();
        Select(-1);
        // Without a selection the search does not wrap. It fails and leaves nothing selected.
        QVERIFY(!FFrame->SearchNext(QStringLiteral("nothing like this")));
        QVERIFY(SelectedRows().isEmpty());
    }

    void transferWithNothingTicked()
    {
        Load();
        Select(-1);
        // In the Library view the header box unticks all ten tracks.
        ClickHeaderBox();
        QVERIFY(!FFrame->StartTransfer());
        // StartTransfer refuses before any dialog opens and shows exactly this one message.
        QCOMPARE(FMessages, QStringList{"Please select tracks you want to transfer by checking their checkboxes."});
    }

    void refusedFolderShowsTheReason()
    {
        Load();
        WhenModalIs<TTransForm>([this](TTransForm *form) {
            // A folder inside the iPod's own volume is refused as a target.
            form->DestEdt->setText(FIpod + QStringLiteral("/Music"));
            form->OKBtn->click();
        });
        QVERIFY(!FFrame->StartTransfer());
        QCOMPARE(FMessages.size(), 1);
        // The refusal message starts with the target's volume path and " is your iPod.", followed
        // by a carriage return.
        QVERIFY(FMessages[0].startsWith(FIpod + QStringLiteral(" is your iPod.\r")));
        // The refusal leaves every tick as it was.
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, kTrackCount);
    }

    void transferThatFinishes()
    {
        Load();
        Select(-1);
        ClickHeaderBox();
        TTrackListModel *model = FFrame->Model();
        // Only row 1, "Apple" (2000 bytes), is ticked again: 2000 / 1024 = 1.95 KB in the form's
        // summary.
        model->setData(model->index(1, TTrackListModel::ColName), Qt::Checked, Qt::CheckStateRole);
        const QString target = FTemp->filePath(QStringLiteral("Out"));
        QList<int> steps;
        QString caption;
        QStringList shownLines;
        bool stillOpen = false;
        WhenModalIs<TTransForm>([&](TTransForm *form) {
            QCOMPARE(form->InfoLb->text(), QStringLiteral("Transfer selected 1 tracks, about 1.95 KB"));
            form->DestEdt->setText(target);
            // Format index 1 writes the track straight into the target folder, as "Apple.mp3".
            form->FormatCb->setCurrentIndex(1);
            form->iTunesCb->setChecked(false);
            // Registered inside the options handler, so it waits for the progress dialog that
            // opens after OK.
            WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
                caption = progress->ActBtn->text();
                connect(progress, &TProgressDialog::StepShown, [&](int value) { steps << value; });
                connect(progress, &TProgressDialog::StatusShown, progress, [&, progress](int kind) {
                    // Kind 2 is the end-of-transfer state this test inspects. Its lines, button
                    // caption and bar value are recorded as shown at that moment.
                    if (kind != 2)
                        return;
                    shownLines << progress->InfoLb->text() << progress->CopyLb->text() << progress->ActBtn->text()
                               << QString::number(progress->Pb->value()) + u'/' + QString::number(progress->Pb->maximum());
                    // Neither Escape nor a close request ends the dialog; only "Done".
                    QTest::keyClick(progress, Qt::Key_Escape);
                    // After Escape and close the dialog must still be visible; stillOpen records
                    // that.
                    progress->close();
                    stillOpen = progress->isVisible();
                    // The click is deferred to run after this slot returns, inside the dialog's
                    // own event loop.
                    QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
                });
            });
            form->OKBtn->click();
        });
        QVERIFY(FFrame->StartTransfer());
        QCOMPARE(caption, QStringLiteral("Cancel"));
        // One track, one step report.
        QCOMPARE(steps, QList<int>{1});
        QCOMPARE(shownLines, (QStringList{"Done.", "Copied: 1, already there: 0, failed: 0", "Done", "1/1"}));
        QVERIFY(stillOpen);
        // At the end the target folder is opened as a file URL with a trailing slash.
        QCOMPARE(FUrls.Opened, QList<QUrl>{QUrl::fromLocalFile(target + u'/')});
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Apple.mp3")));
        QCOMPARE(FFrame->Library()->ErrorLog, QStringLiteral("\r\nCopy tracks: 1/1"));
        // The copied track now carries its mark; the others none.
        QVERIFY(!model->data(model->index(1, TTrackListModel::ColMark), Qt::DecorationRole).isNull());
        QVERIFY(model->data(model->index(0, TTrackListModel::ColMark), Qt::DecorationRole).isNull());
    }

    // With "Save playlists as files" the plain playlists follow the tracks
    // into the target's Playlists folder, members in playlist order.
    void transferWithPlaylistFiles()
    {
        Load();
        // Track 6 is the book. With it unticked, nine tracks are copied.
        FFrame->Library()->UncheckItem(6); // a book is not copied off a mounted iPod
        const QString target = FTemp->filePath(QStringLiteral("Out"));
        WhenModalIs<TTransForm>([&](TTransForm *form) {
            form->DestEdt->setText(target);
            form->FormatCb->setCurrentIndex(1);
            form->iTunesCb->setChecked(false);
            form->PlaylistsCb->setChecked(true);
            CloseProgressAtTheEnd();
            form->OKBtn->click();
        });
        QVERIFY(FFrame->StartTransfer());
        // Two playlist files are written, both for Mix: "Mix.m3u8" and "Mix.xspf". No file is
        // written for the smart playlist.
        QCOMPARE(FFrame->Library()->ErrorLog, QStringLiteral("\r\nCopy tracks: 9/9\r\nPlaylist files: 2"));
        QCOMPARE(QDir(target + QStringLiteral("/Playlists")).entryList(QDir::Files),
                 (QStringList{"Mix.m3u8", "Mix.xspf"}));
        QFile m3u(target + QStringLiteral("/Playlists/Mix.m3u8"));
        QVERIFY(m3u.open(QIODevice::ReadOnly));
        // EXTINF gives whole seconds: Date's 260000 ms gives 260 and Apple's 100000 ms gives 100.
        // Id 999 is dropped, Date appears twice, and the paths climb out of the Playlists folder
        // with "../".
        QCOMPARE(m3u.readAll(), QByteArray("#EXTM3U\n#PLAYLIST:Mix\n#EXTINF:260,Tom - Date\n../Date.mp3\n"
                                           "#EXTINF:100,Yann - Apple\n../Apple.mp3\n"
                                           "#EXTINF:260,Tom - Date\n../Date.mp3\n"));
    }

    void cancelAfterTheThirdReport()
    {
        Load();
        const QString target = FTemp->filePath(QStringLiteral("Out"));
        Select(-1);
        // Ten tracks, books excluded (a book on a mounted iPod is not copied).
        FFrame->Library()->UncheckItem(6);
        // The book stays unticked; only its kind changes to music.
        FFrame->Library()->Tracks[6].Kind = mkMusic;
        const TTrackItem copy = FFrame->Library()->Tracks[0];
        // A copy of "banana" is added as an eleventh track. Add() does not touch the tick counter,
        // so it is raised by hand to 9 + 1 = 10.
        FFrame->Library()->Tracks.Add() = copy;
        FFrame->Library()->Tracks.CheckedCount += 1;
        QCOMPARE(FFrame->Library()->Tracks.CheckedCount, 10);
        WhenModalIs<TTransForm>([&](TTransForm *form) {
            form->DestEdt->setText(target);
            form->iTunesCb->setChecked(false);
            CloseProgressAtTheEnd([](TProgressDialog *progress) {
                connect(progress, &TProgressDialog::StepShown, progress, [progress](int value) {
                    // Cancel is clicked when the third step is reported. The log still counts 4 of
                    // the 10 tracks as copied.
                    if (value == 3)
                        progress->ActBtn->click(); // Cancel
                });
            });
            form->OKBtn->click();
        });
        QVERIFY(FFrame->StartTransfer());
        QCOMPARE(FFrame->Library()->ErrorLog, QStringLiteral("\r\nCopy tracks: 4/10"));
    }

    void loadFailure()
    {
        // Without iTunesDB the library cannot be read.
        QFile::remove(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        Load();
        QCOMPARE(FMessages, QStringList{"Either the media library is empty or it cannot be accessed currently."});
        // After a failed load the frame is not loaded, the media list is disabled and the status
        // bar is empty.
        QVERIFY(!FFrame->Loaded());
        QVERIFY(!FFrame->MediaList->isEnabled());
        QVERIFY(FFrame->Sb->text().isEmpty());
    }

    void mainWindowWritesTheReport()
    {
        // The restore goes to a server of this test, never the machine's.
        TMpdServer mpd;
        // An empty string from Start means the test server is running; anything else is the
        // failure text shown by QVERIFY2.
        const QString failure = mpd.Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Real MP3 frames, so the server takes the copied songs in.
        for (int i = 0; i < kTrackCount; ++i)
            if (QLatin1String(kTracks[i].extension) == QLatin1String(".mp3"))
                WriteFile(FIpod + QStringLiteral("/iPod_Control/Music/F00/T%1.mp3").arg(i),
                          SilentMp3(10, QString::fromUtf8(kTracks[i].title), QString::fromUtf8(kTracks[i].artist)));

        TFakeVolumeSource volumes;
        TMainForm form(&volumes, FTemp->path());
        // The factory makes the main form build a TMediaFrame when the Music product is chosen.
        form.MusicFrameFactory = [](QWidget *owner) { return new TMediaFrame(owner); };
        // The product chooser comes up modally during FormActivate, and this handler picks Music.
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        form.FormActivate();
        // The iPod is mounted only after activation, so the form has to notice the new volume and
        // load the library by itself.
        volumes.Mount(FIpod);
        QTRY_VERIFY(form.MusicFrame() && form.MusicFrame()->Loaded());
        // The title is set before the library (and so the iPod's name) is read.
        QCOMPARE(form.windowTitle(), QStringLiteral("iPod - Velmora 8.2"));
        QCOMPARE(form.Device()->GetDeviceName(), QStringLiteral("Anna's iPod"));
        QStringList restorePhase;
        QStringList donePhase;
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            // The target is a folder inside the server's music folder, so the copied files are
            // visible to MPD.
            options->DestEdt->setText(mpd.MusicFolder() + QStringLiteral("/ipod"));
            // The choices a new user finds: the restore ticked, artist and
            // album folders, three folder levels MPD's database does not
            // know yet.
            QVERIFY(options->iTunesCb->isChecked());
            QCOMPARE(options->FormatCb->currentIndex(), 0);
            WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
                connect(progress, &TProgressDialog::StatusShown, progress, [&, progress](int kind) {
                    // Kind 1 is the restore phase and kind 2 the end state; the labels of each are
                    // recorded when that status is shown.
                    if (kind == 1)
                        restorePhase = {progress->InfoLb->text(), progress->CopyLb->text()};
                    if (kind == 2) {
                        donePhase = {progress->InfoLb->text(), progress->CopyLb->text()};
                        QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
                    }
                });
            });
            options->OKBtn->click();
        });
        form.TransBtnClick();
        // The restore phase names the music library, not iTunes.
        QCOMPARE(restorePhase, (QStringList{"Adding playlists to the music library (please do NOT stop MPD)",
                                            "This may take a few minutes, please wait ..."}));
        const QString report = form.ReadLastReport();
        // "iTunes" reports whether the mobile-device library could be bound
        // on this machine.
        const QString itunes = form.Device()->ITunesMissing ? QStringLiteral("False") : QStringLiteral("True");
        QVERIFY2(report.startsWith(QStringLiteral("Velmora 8.2\r\niTunes: ") + itunes
                                   + QStringLiteral(", connect: True, iOS: False\r\n")),
                 qPrintable(report));
        // The book cannot be copied off the mounted iPod and is reported with "Err 1".
        QVERIFY2(report.contains(QStringLiteral("A Book: Err 1")), qPrintable(report));
        // Seven songs copied into the server's folder and added; a movie and
        // a tone it cannot play are counted as not found; playlist "Mix".
        QVERIFY2(report.endsWith(QStringLiteral("Copy tracks: 9/10\r\nSync begin...\r\nSync done: 7, 7, 0. Pl: 1\r\n"
                                                "\r\nSync: 7")),
                 qPrintable(report));
        QVERIFY(mpd.Command("listplaylistinfo Mix").contains("file: ipod/"));
        // Every song with its rating, in its artist and album folders.
        for (int i = 0; i < kTrackCount; ++i) {
            if (QLatin1String(kTracks[i].extension) != QLatin1String(".mp3"))
                continue;
            // The title goes into an MPD command inside double quotes; none of the fixture titles
            // contains a quote.
            const QString found = mpd.Command("find title \"" + QByteArray(kTracks[i].title) + '"');
            QVERIFY2(found.contains(QStringLiteral("file: ipod/%1/%2/%3.mp3")
                                        .arg(QString::fromUtf8(kTracks[i].artist), QString::fromUtf8(kTracks[i].album),
                                             QString::fromUtf8(kTracks[i].title))),
                     qPrintable(found));
        }
        // The window tells what happened: one failed copy (the book), the
        // seven songs added, and the two files MPD does not play.
        QCOMPARE(donePhase.value(0), QStringLiteral("The tracks were copied, but not everything reached MPD."));
        QCOMPARE(donePhase.value(1), QStringLiteral("Copied: 9, already there: 0, failed: 1, added to MPD: 7\n"
                                                    "MPD did not take in 2 of the copied files (a kind of file it "
                                                    "does not play, or its scan failed)."));
        // CurrentDevice is pointed back at the fixture's device before the form goes out of scope.
        CurrentDevice = FDevice.get();
    }

    // The iPod goes while a dialog of the browser is up. The loss waits
    // until the dialog has closed and the copy thread has ended; then it is
    // handled once.
    void lossWhileADialogIsUpWaitsForIt_data()
    {
        // Each row names the dialog that is up when the iPod is lost.
        QTest::addColumn<QString>("where");
        QTest::addRow("transfer options") << "options";
        QTest::addRow("message box of a refused folder") << "refusal";
        QTest::addRow("progress dialog while the thread copies") << "copying";
        QTest::addRow("progress dialog in its Done state") << "done";
    }

    void lossWhileADialogIsUpWaitsForIt()
    {
        QFETCH(QString, where);
        TFakeVolumeSource volumes;
        TMainForm form(&volumes, FTemp->path());
        form.MusicFrameFactory = [](QWidget *owner) { return new TMediaFrame(owner); };
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        form.FormActivate();
        volumes.Mount(FIpod);
        QTRY_VERIFY(form.MusicFrame() && form.MusicFrame()->Loaded());
        // A QPointer to the frame becomes null once the frame is deleted, which is how the test
        // sees the frame go away after the loss.
        QPointer<TBrowserFrame> frame = form.MusicFrame();
        // Watched, not compared by address: a new device may be built where
        // the lost one was.
        const QPointer<const TIpodDevice> device(form.Device());
        const QString target = FTemp->filePath(QStringLiteral("Out"));
        int actedOut = 0;
        // Every loss goes through this lambda, so actedOut proves the loss happened exactly once
        // in each row.
        auto loseIpod = [&] {
            LoseIpodInsideADialog(form, volumes, frame);
            ++actedOut;
        };

        if (where == QLatin1String("refusal")) {
            // In the refusal row the loss happens inside the refusal message, which the hook
            // reports as it appears.
            FOnMessage = [&](const QString &text) {
                if (text.contains(QStringLiteral(" is your iPod.")))
                    loseIpod();
            };
        }
        WhenModalIs<TTransForm>([&](TTransForm *options) {
            options->iTunesCb->setChecked(false);
            if (where == QLatin1String("options")) {
                loseIpod();
                // In the options row the loss happens while the options form is up, and the form
                // is then cancelled.
                options->reject();
                return;
            }
            if (where == QLatin1String("refusal")) {
                options->DestEdt->setText(FIpod + QStringLiteral("/Music"));
                options->OKBtn->click();
                return;
            }
            options->DestEdt->setText(target);
            WhenModalIs<TProgressDialog>([&](TProgressDialog *progress) {
                connect(progress, &TProgressDialog::StepShown, progress, [&](int value) {
                    // In the copying row the iPod folder is renamed at the second step, so every
                    // later read of a track fails the way a pulled device would.
                    if (where == QLatin1String("copying") && value == 2) {
                        // The volume is gone for real: what is left to copy fails.
                        QVERIFY2(::rename(QFile::encodeName(FIpod).constData(),
                                          QFile::encodeName(FIpod + QStringLiteral("-pulled")).constData()) == 0,
                                 strerror(errno));
                        loseIpod();
                    }
                });
                connect(progress, &TProgressDialog::StatusShown, progress, [&, progress](int kind) {
                    if (kind != 2)
                        return;
                    if (where == QLatin1String("done"))
                        loseIpod();
                    // Every row that reaches the end state closes the progress dialog with its
                    // button from the dialog's own loop.
                    QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
                });
            });
            options->OKBtn->click();
        });
        form.TransBtnClick();
        QCOMPARE(actedOut, 1);
        const QString lost = QStringLiteral("Lost connection to Anna's iPod");
        // The frame is freed only after the dialog has closed, so the test waits for it with QTRY.
        QTRY_VERIFY(frame.isNull());
        QCOMPARE(FMessages.count(lost), 1);
        QVERIFY(form.MusicFrame() == nullptr);
        // The old device object is gone and a new, unconnected one has replaced it.
        QVERIFY(device.isNull());
        QVERIFY(form.Device() != nullptr);
        QVERIFY(!form.Device()->IsConnected);
        // The window title loses its "iPod - " prefix once the iPod is lost.
        QCOMPARE(form.windowTitle(), QStringLiteral("Velmora 8.2"));
        if (where == QLatin1String("copying")) {
            // Copies after the loss failed cleanly and were logged as such.
            const QString report = form.ReadLastReport();
            // Some copies failed after the rename, so the count is not 9/10, yet a copy line is
            // still written.
            QVERIFY2(!report.contains(QStringLiteral("Copy tracks: 9/10")), qPrintable(report));
            QVERIFY2(report.contains(QStringLiteral("Copy tracks: ")), qPrintable(report));
        }
        // Further timer ticks in this time must not report the loss a second time.
        QTest::qWait(400);
        QCOMPARE(FMessages.count(lost), 1);
        CurrentDevice = FDevice.get();
    }

    void lossWhileTheLoadFailureBoxIsUpWaitsForIt()
    {
        // Without iTunesDB the load fails and shows its message box, and the loss is triggered
        // inside that box.
        QFile::remove(FIpod + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        TFakeVolumeSource volumes;
        TMainForm form(&volumes, FTemp->path());
        form.MusicFrameFactory = [](QWidget *owner) { return new TMediaFrame(owner); };
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        form.FormActivate();
        int actedOut = 0;
        FOnMessage = [&](const QString &text) {
            if (!text.startsWith(QStringLiteral("Either the media library is empty")))
                return;
            LoseIpodInsideADialog(form, volumes, form.MusicFrame());
            ++actedOut;
        };
        volumes.Mount(FIpod);
        QTRY_COMPARE(actedOut, 1);
        QTRY_VERIFY(form.MusicFrame() == nullptr);
        // The library was never read, so the message uses the generic name "iPod".
        QCOMPARE(FMessages.count(QStringLiteral("Lost connection to iPod")), 1);
        CurrentDevice = FDevice.get();
    }

private:
    // Unmounts the iPod and lets the window's timer fire (twice) inside the
    // dialog's event loop: nothing may be freed while the dialog is up.
    // The transfer's progress dialog, once it comes up: first whatever
    // else the test does with it, then it closes itself when it shows the
    // end of the transfer.
    static void CloseProgressAtTheEnd(const std::function<void(TProgressDialog *)> &also = {})
    {
        // The handler runs when a progress dialog comes up modally. "also" is captured by value,
        // so the caller's temporary can go out of scope.
        WhenModalIs<TProgressDialog>([also](TProgressDialog *progress) {
            if (also)
                also(progress);
            QObject::connect(progress, &TProgressDialog::StatusShown, progress, [progress](int kind) {
                if (kind == 2)
                    QTimer::singleShot(0, progress->ActBtn, &QPushButton::click);
            });
        });
    }

    // Called from inside a modal dialog. It unmounts the iPod and spins events until the window's
    // timer has fired at least twice, then checks that the frame still exists and that no loss
    // message has been shown yet.
    void LoseIpodInsideADialog(TMainForm &form, TFakeVolumeSource &volumes, QPointer<TBrowserFrame> frame)
    {
        QSignalSpy fired(form.Timer, &QTimer::timeout);
        volumes.Unmount(FIpod);
        QTRY_VERIFY(fired.size() >= 2);
        QVERIFY(!frame.isNull());
        QVERIFY(!FMessages.join(u'|').contains(QStringLiteral("Lost connection")));
    }

    void Load()
    {
        // Each call replaces the previous frame with an unparented one that reads the library from
        // the current device.
        FFrame = std::make_unique<TMediaFrame>(nullptr);
        FFrame->resize(900, 500);
        FFrame->LoadLibraryView();
    }

    void Select(int node)
    {
        QTreeWidgetItem *library = FFrame->MediaList->topLevelItem(0);
        // Node -1 selects the Library root; any other value is a child index under it.
        FFrame->MediaList->setCurrentItem(node < 0 ? library : library->child(node));
    }

    void ClickHeaderBox()
    {
        // Mouse clicks need the frame shown and exposed so that the header has real geometry.
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        // The click lands in the centre of the tick box drawn in the Name column's header section.
        const QRect box = FFrame->Header->CheckBoxRect(TTrackListModel::ColName);
        QTest::mouseClick(FFrame->Header->viewport(), Qt::LeftButton, {}, box.center());
    }

    void ClickHeader(int section)
    {
        FFrame->show();
        QVERIFY(QTest::qWaitForWindowExposed(FFrame.get()));
        // The x position is the midpoint of the section in viewport coordinates, and the y
        // position is half the header's height.
        const int x = FFrame->Header->sectionViewportPosition(section) + FFrame->Header->sectionSize(section) / 2;
        QTest::mouseClick(FFrame->Header->viewport(), Qt::LeftButton, {}, QPoint(x, FFrame->Header->height() / 2));
    }

    QList<int> SelectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : FFrame->MusicList->selectionModel()->selectedRows())
            rows << index.row();
        // The rows are sorted, so the comparisons do not depend on the order in which the
        // selection model lists them.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Lives for the whole run; the other fixtures are rebuilt per test.
    std::unique_ptr<QTemporaryDir> FSettings;
    std::unique_ptr<QTemporaryDir> FTemp;
    QString FIpod;
    std::unique_ptr<TFakeVolumeSource> FVolumes;
    std::unique_ptr<TIpodDevice> FDevice;
    std::unique_ptr<TMediaFrame> FFrame;
    QStringList FMessages;
    // An optional per-test reaction to a message text, called by the hook set in init and reset
    // there.
    std::function<void(const QString &text)> FOnMessage;
    // Records the URLs opened through the handler set in initTestCase.
    TUrlRecorder FUrls;
};

QTEST_MAIN(TestMediaFrame)
#include "tst_mediaframe.moc"
