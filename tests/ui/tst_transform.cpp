// The "Prepare to transfer" dialog and the choices it keeps per product.
#include "ipodfolder.h"
#include "messages.h"
#include "mpdserver.h"
#include "productinfo.h"
#include "transform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using TMode = TTransForm::TMode;

// Qt Test class that drives TTransForm directly: each test builds a dialog, calls
// ShowTransferOptions with a mode, works its public widgets and then checks both the accessors and
// the values left in the settings.
class TestTransForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests and points the settings at a temporary folder, so the stored
    // choices of every test live there rather than in the real settings.
    void initTestCase()
    {
        // Held in a member so the folder lasts across all tests and goes away with the test
        // object.
        FSettingsDir = std::make_unique<QTemporaryDir>();
        test::UseSettingsFolder(FSettingsDir->path());
    }

    void init()
    {
        // Runs before each test function and each data row; clearing gives every test a first-use
        // start, which the default checks and the empty allKeys check in emptyFolderIsRefused
        // depend on.
        OpenSettings()->clear();
        FWarnings.clear();
        // Messages go to FWarnings instead of a box, and the hook returns true, so a test can
        // compare the exact warning text without a window waiting for a click.
        Messages::SetHook([this](Messages::TIcon, const QString &text, Messages::TButtons) {
            FWarnings << text;
            return true;
        });
    }

    // The hook captures this, so it is cleared after every test.
    void cleanup() { Messages::SetHook(nullptr); }

    void firstUseShowsTheDefaults()
    {
        TTransForm form(nullptr);
        // The summary is shown after "Transfer selected " in InfoLb, as the check on InfoLb below
        // shows.
        form.ShowTransferOptions(QStringLiteral("12 tracks, about 40.00 MB"), TMode::Music);
        QCOMPARE(form.windowTitle(), QStringLiteral("Prepare to transfer"));
        // At least the designed size; every control inside the dialog.
        QVERIFY(form.width() >= 533 && form.height() >= 224);
        // Being at least the size hint means the layout's own wish is met, not just the fixed
        // numbers above.
        QVERIFY(form.width() >= form.sizeHint().width() && form.height() >= form.sizeHint().height());
        QCOMPARE(form.InfoLb->text(), QStringLiteral("Transfer selected 12 tracks, about 40.00 MB"));
        QVERIFY(form.DestEdt->text().isEmpty());
        QCOMPARE(form.FormatCb->currentIndex(), 0);
        // Music mode offers eight naming schemes with index 0 first; pictures mode offers two, as
        // picturesKeepTheirOwnValues checks.
        QCOMPARE(form.FormatCb->count(), 8);
        QCOMPARE(form.FormatCb->itemText(2), QStringLiteral("Name as:  Artist - Song name"));
        QCOMPARE(form.FormatCb->itemText(7), QStringLiteral("Name as:  Song name - Artist - Album"));
        // With empty settings the restore box starts checked and the playlists box unchecked.
        QVERIFY(form.iTunesCb->isChecked());
        QVERIFY(!form.iTunesCb->isHidden());
        QCOMPARE(form.PlaylistsCb->text(), QStringLiteral("Save playlists as files"));
        QVERIFY(!form.PlaylistsCb->isChecked());
        QVERIFY(!form.PlaylistsCb->isHidden());
        // Linux has no iTunes library: the box names the music library.
        QCOMPARE(form.iTunesCb->text(), QStringLiteral("Restore tracks and playlists to my MPD library automatically"));
        QCOMPARE(form.OKBtn->text(), QStringLiteral("Start Transfer"));
        QVERIFY(form.OKBtn->isDefault());
    }

    // Each row runs libraryReachability once, with a started MPD server and without one.
    void libraryReachability_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addRow("MPD running") << true;
        QTest::addRow("no MPD") << false;
    }

    // Beside the restore box the dialog tells whether MPD can be reached;
    // when it cannot, the box is off with the reason and what to check,
    // and no restore is asked for, though the stored choice stays.
    void libraryReachability()
    {
        QFETCH(bool, running);
        test::TMpdServer mpd;
        if (running) {
            // Start returns an empty string on success, otherwise the reason, which QVERIFY2
            // prints on failure.
            const QString why = mpd.Start();
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        QVERIFY(!form.LibraryLb->isHidden());
        // The reachability answer arrives later, so the test polls LibraryProbed for up to 10
        // seconds instead of checking at once.
        QTRY_VERIFY_WITH_TIMEOUT(form.LibraryProbed(), 10000);
        // The box stays checked even when disabled; only its enabled state follows reachability.
        QVERIFY(form.iTunesCb->isChecked());
        QCOMPARE(form.iTunesCb->isEnabled(), running);
        if (running) {
            QCOMPARE(form.LibraryLb->text(), QStringLiteral("MPD can be reached."));
        } else {
            QVERIFY2(form.LibraryLb->text().startsWith(QStringLiteral("MPD cannot be reached: ")),
                     qPrintable(form.LibraryLb->text()));
            QVERIFY2(form.LibraryLb->text().contains(QStringLiteral("Check that mpd is running and that MPD_HOST names it")),
                     qPrintable(form.LibraryLb->text()));
        }
        form.DestEdt->setText(QStringLiteral("/tmp/x"));
        // Accepting with a folder: RestoreToLibrary is true only when the box is checked and MPD
        // answered, yet MediaToiTunes keeps 1 in both rows, so the stored choice survives an
        // unreachable run.
        form.OKBtn->click();
        QCOMPARE(form.RestoreToLibrary(), running);
        QCOMPARE(OpenSettings()->value(QStringLiteral("MediaToiTunes")).toInt(), 1);
    }

    // The question goes to MPD off the UI thread: while MPD is slow to
    // answer, the dialog takes input; pictures ask nothing.
    void aSlowLibraryDoesNotHoldTheDialog()
    {
        // The semaphore starts at zero, so the replaced probe blocks in acquire until the test
        // calls release, keeping MPD "slow" for as long as needed.
        QSemaphore answer;
        TTransForm form(nullptr);
        // A non-empty string from ProbeLibrary is taken as the reason MPD cannot be reached; after
        // it arrives the restore box is disabled.
        form.ProbeLibrary = [&answer] {
            answer.acquire();
            return QStringLiteral("MPD cannot be reached: Connection timed out.");
        };
        form.ShowTransferOptions(QString(), TMode::Music);
        // Until the probe answers, the label shows the checking text and the restore box stays
        // enabled.
        QCOMPARE(form.LibraryLb->text(), QStringLiteral("Checking whether MPD can be reached..."));
        // Typing and handling events while the probe is blocked shows the UI thread is free; a
        // probe run on the UI thread would block ShowTransferOptions and the test would hang here.
        QTest::keyClicks(form.DestEdt, QStringLiteral("/home/anna"));
        QCoreApplication::processEvents();
        QCOMPARE(form.DestEdt->text(), QStringLiteral("/home/anna"));
        QVERIFY(!form.LibraryProbed());
        QVERIFY(form.iTunesCb->isEnabled());
        // Release lets the probe return; QTRY_VERIFY then polls with its default timeout until the
        // result reaches the dialog.
        answer.release();
        QTRY_VERIFY(form.LibraryProbed());
        QVERIFY(!form.iTunesCb->isEnabled());

        TTransForm pictures(nullptr);
        bool asked = false;
        pictures.ProbeLibrary = [&asked] {
            asked = true;
            return QString();
        };
        pictures.ShowTransferOptions(QString(), TMode::Pictures);
        QVERIFY(pictures.LibraryLb->isHidden());
        // The short wait gives a started probe time to run; asked staying false shows pictures
        // mode does not call ProbeLibrary.
        QTest::qWait(50);
        QVERIFY(!asked);
    }

    void confirmedChoicesAreStoredTrimmed()
    {
        {
            TTransForm form(nullptr);
            form.ShowTransferOptions(QString(), TMode::Music);
            // Leading spaces and a trailing space and tab are trimmed and a slash is appended,
            // both in Folder() and in the stored MediaDest.
            form.DestEdt->setText(QStringLiteral("  /home/anna/Music \t"));
            form.FormatCb->setCurrentIndex(4);
            form.iTunesCb->setChecked(false);
            form.PlaylistsCb->setChecked(true);
            form.OKBtn->click();
            QCOMPARE(form.result(), int(QDialog::Accepted));
            QCOMPARE(form.Folder(), QStringLiteral("/home/anna/Music/"));
            QCOMPARE(form.SchemeIndex, 4);
            QVERIFY(!form.RestoreToLibrary());
            QVERIFY(form.SavePlaylistFiles());
        }
        auto settings = OpenSettings();
        QCOMPARE(settings->value(QStringLiteral("MediaDest")).toString(), QStringLiteral("/home/anna/Music/"));
        // Check states are stored as 0 or 1 and the scheme index under Orgnize; music mode writes
        // no PicDest.
        QCOMPARE(settings->value(QStringLiteral("MediaToiTunes")).toInt(), 0);
        QCOMPARE(settings->value(QStringLiteral("Orgnize")).toInt(), 4);
        QCOMPARE(settings->value(QStringLiteral("MediaPlaylistFiles")).toInt(), 1);
        QVERIFY(!settings->contains(QStringLiteral("PicDest")));

        // A new dialog loads the stored values as its starting state.
        TTransForm again(nullptr);
        again.ShowTransferOptions(QString(), TMode::Music);
        QCOMPARE(again.DestEdt->text(), QStringLiteral("/home/anna/Music/"));
        QCOMPARE(again.FormatCb->currentIndex(), 4);
        QVERIFY(!again.iTunesCb->isChecked());
        QVERIFY(again.PlaylistsCb->isChecked());
    }

    // Covers go into album folders: only scheme 0 has them.
    void albumCoversNeedAlbumFolders()
    {
        {
            TTransForm form(nullptr);
            form.ShowTransferOptions(QString(), TMode::Music);
            QCOMPARE(form.CoversCb->text(), QStringLiteral("Save album covers"));
            QVERIFY(!form.CoversCb->isHidden());
            QVERIFY(!form.CoversCb->isChecked());
            QVERIFY(form.CoversCb->isEnabled());
            form.CoversCb->setChecked(true);
            // Scheme 3 disables the covers box; its check stays set but SaveAlbumCovers reports
            // false while disabled, and returning to scheme 0 enables it again.
            form.FormatCb->setCurrentIndex(3);
            QVERIFY(!form.CoversCb->isEnabled());
            QVERIFY(!form.SaveAlbumCovers());
            form.FormatCb->setCurrentIndex(0);
            QVERIFY(form.CoversCb->isEnabled());
            form.DestEdt->setText(QStringLiteral("/home/anna/Music"));
            form.OKBtn->click();
            QVERIFY(form.SaveAlbumCovers());
        }
        // MediaAlbumCovers keeps the checked state written on accept.
        QCOMPARE(OpenSettings()->value(QStringLiteral("MediaAlbumCovers")).toInt(), 1);
        {
            TTransForm again(nullptr);
            again.ShowTransferOptions(QString(), TMode::Music);
            QVERIFY(again.CoversCb->isChecked());
            QVERIFY(again.SaveAlbumCovers());
        }
        // A stored scheme without album folders starts with the box disabled.
        OpenSettings()->setValue(QStringLiteral("Orgnize"), 5);
        // With Orgnize 5 stored and covers still stored as 1, the box comes up checked but
        // disabled and SaveAlbumCovers is false.
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        QVERIFY(form.CoversCb->isChecked());
        QVERIFY(!form.CoversCb->isEnabled());
        QVERIFY(!form.SaveAlbumCovers());
        TTransForm pictures(nullptr);
        // Pictures mode hides the covers box and never reports covers.
        pictures.ShowTransferOptions(QString(), TMode::Pictures);
        QVERIFY(pictures.CoversCb->isHidden());
        QVERIFY(!pictures.SaveAlbumCovers());
    }

    // Each row stores a value under a key, opens the given mode and expects a combo index.
    // Out-of-range or non-integer values fall back to 0: music reads Orgnize in 0..7, pictures
    // reads PicOrgnize in 0..1 only. For example PicOrgnize 2 is past the two pictures items and
    // selects 0, and the text "seven" selects 0.
    void storedSchemes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("selected");
        QTest::addRow("Orgnize 9 is out of range") << "Orgnize" << QVariant(9) << int(TMode::Music) << 0;
        QTest::addRow("Orgnize -1 is out of range") << "Orgnize" << QVariant(-1) << int(TMode::Music) << 0;
        QTest::addRow("Orgnize 7") << "Orgnize" << QVariant(7) << int(TMode::Music) << 7;
        QTest::addRow("Orgnize of another type") << "Orgnize" << QVariant(QStringLiteral("seven")) << int(TMode::Music) << 0;
        QTest::addRow("PicOrgnize 1") << "PicOrgnize" << QVariant(1) << int(TMode::Pictures) << 1;
        QTest::addRow("PicOrgnize 2 is out of range") << "PicOrgnize" << QVariant(2) << int(TMode::Pictures) << 0;
        QTest::addRow("Orgnize is not read for pictures") << "Orgnize" << QVariant(1) << int(TMode::Pictures) << 0;
    }

    void storedSchemes()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, mode);
        QFETCH(int, selected);
        // Written before the dialog is built, so ShowTransferOptions reads it as the stored
        // choice.
        OpenSettings()->setValue(key, stored);
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode(mode));
        QCOMPARE(form.FormatCb->currentIndex(), selected);
        // SchemeIndex matches the combo right after showing, not only after accept.
        QCOMPARE(form.SchemeIndex, selected);
    }

    void picturesKeepTheirOwnValues()
    {
        // Music values are set first to prove pictures mode neither shows nor overwrites them.
        OpenSettings()->setValue(QStringLiteral("MediaDest"), QStringLiteral("/music/"));
        OpenSettings()->setValue(QStringLiteral("Orgnize"), 3);
        TTransForm form(nullptr);
        form.ShowTransferOptions(QStringLiteral("3 pictures"), TMode::Pictures);
        QVERIFY(form.iTunesCb->isHidden());
        QVERIFY(form.PlaylistsCb->isHidden());
        QVERIFY(!form.SavePlaylistFiles());
        QCOMPARE(form.FormatCb->count(), 2);
        QCOMPARE(form.FormatCb->itemText(1), QStringLiteral("Save to target folder directly"));
        // Empty because PicDest is absent; MediaDest is not used for pictures.
        QVERIFY(form.DestEdt->text().isEmpty());
        form.DestEdt->setText(QStringLiteral("/pictures"));
        form.FormatCb->setCurrentIndex(1);
        form.OKBtn->click();
        auto settings = OpenSettings();
        QCOMPARE(settings->value(QStringLiteral("PicDest")).toString(), QStringLiteral("/pictures/"));
        QCOMPARE(settings->value(QStringLiteral("PicOrgnize")).toInt(), 1);
        QCOMPARE(settings->value(QStringLiteral("MediaDest")).toString(), QStringLiteral("/music/"));
        QCOMPARE(settings->value(QStringLiteral("Orgnize")).toInt(), 3);
        // Pictures mode writes no music keys.
        QVERIFY(!settings->contains(QStringLiteral("MediaToiTunes")));
        QVERIFY(!settings->contains(QStringLiteral("MediaPlaylistFiles")));
    }

    void emptyFolderIsRefused()
    {
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        // Blanks alone count as empty after trimming: the warning is raised, the dialog is not
        // accepted (result 0), the selection stays and no key is stored.
        form.DestEdt->setText(QStringLiteral(" \t "));
        form.FormatCb->setCurrentIndex(2);
        form.OKBtn->click();
        QCOMPARE(FWarnings, QStringList{"Please input a valid folder to save the files."});
        QCOMPARE(form.result(), 0);
        QCOMPARE(form.FormatCb->currentIndex(), 2);
        QVERIFY(OpenSettings()->allKeys().isEmpty());
    }

    void cancelStoresNothing()
    {
        // Cancel leaves the stored folder as it was and writes none of the changes; the combo
        // comes back at 0 because Orgnize was never stored.
        OpenSettings()->setValue(QStringLiteral("MediaDest"), QStringLiteral("/kept/"));
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        form.DestEdt->setText(QStringLiteral("/changed"));
        form.FormatCb->setCurrentIndex(5);
        form.CancelBtn->click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        TTransForm again(nullptr);
        again.ShowTransferOptions(QString(), TMode::Music);
        QCOMPARE(again.DestEdt->text(), QStringLiteral("/kept/"));
        QCOMPARE(again.FormatCb->currentIndex(), 0);
    }

    void browse()
    {
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        form.DestEdt->setText(QStringLiteral("/typed"));
        // An empty result from PickFolder leaves the typed text; a non-empty one replaces it.
        form.PickFolder = [](QWidget *, const QString &) { return QString(); };
        form.BrowseBtn->click();
        QCOMPARE(form.DestEdt->text(), QStringLiteral("/typed"));
        form.PickFolder = [](QWidget *, const QString &) { return QStringLiteral("/picked"); };
        form.BrowseBtn->click();
        QCOMPARE(form.DestEdt->text(), QStringLiteral("/picked"));
    }

    // Rows give the typed text and the folder PickFolder should be opened at: blanks are trimmed
    // and a trailing slash dropped, a folder not yet made walks up to the nearest existing one,
    // and empty or relative text opens the home folder. For example Music/New/Deeper/ has neither
    // Deeper nor New on disk, so Music is chosen.
    void browseOpensAtTheSaveToFolder_data()
    {
        QTest::addColumn<QString>("typed"); // "<tmp>" stands for a folder that exists
        QTest::addColumn<QString>("start");
        QTest::addRow("the folder itself") << "<tmp>/Music/" << "<tmp>/Music";
        QTest::addRow("blanks around it") << "  <tmp>/Music  " << "<tmp>/Music";
        QTest::addRow("a folder not made yet: the nearest one above") << "<tmp>/Music/New/Deeper/" << "<tmp>/Music";
        QTest::addRow("empty: the home folder") << "" << "<home>";
        QTest::addRow("a relative text: the home folder") << "Music" << "<home>";
    }

    void browseOpensAtTheSaveToFolder()
    {
        QFETCH(QString, typed);
        QFETCH(QString, start);
        QTemporaryDir temp;
        QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("Music"))));
        // The temporary path differs on every run, so placeholders are replaced at run time.
        auto expand = [&](QString text) {
            return text.replace(QStringLiteral("<tmp>"), temp.path()).replace(QStringLiteral("<home>"), QDir::homePath());
        };
        TTransForm form(nullptr);
        form.ShowTransferOptions(QString(), TMode::Music);
        form.DestEdt->setText(expand(typed));
        QString opened;
        // Records the start folder and returns an empty string so the typed text stays.
        form.PickFolder = [&](QWidget *, const QString &folder) {
            opened = folder;
            return QString();
        };
        form.BrowseBtn->click();
        QCOMPARE(opened, expand(start));
    }

    void dialogsTakeTheirSizeFromTheFont()
    {
        // A desktop with a large font: the dialog grows so that its
        // controls keep their room.
        TTransForm normal(nullptr);
        normal.ShowTransferOptions(QStringLiteral("12 tracks, about 40.00 MB"), TMode::Music);
        TTransForm large(nullptr);
        QFont font = large.font();
        // Doubling the point size should enlarge the dialog in both directions and still fit the
        // restore box's width.
        font.setPointSizeF(font.pointSizeF() * 2);
        large.setFont(font);
        large.ShowTransferOptions(QStringLiteral("12 tracks, about 40.00 MB"), TMode::Music);
        QVERIFY2(large.width() > normal.width() && large.height() > normal.height(),
                 qPrintable(QStringLiteral("%1x%2 against %3x%4")
                                .arg(large.width()).arg(large.height()).arg(normal.width()).arg(normal.height())));
        QVERIFY(large.width() >= large.iTunesCb->sizeHint().width());
    }

private:
    // Owns the settings folder set up in initTestCase.
    std::unique_ptr<QTemporaryDir> FSettingsDir;
    // Message texts caught by the hook since the last init.
    QStringList FWarnings;
};

// QTEST_MAIN creates the application object widgets need and runs the private slots; the moc
// include is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestTransForm)
#include "tst_transform.moc"
