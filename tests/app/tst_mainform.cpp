// The main window: product choice, connection and loss, the timer, hosting
// of browsers, the transfer command and the last-transfer report.
#include "fakebrowser.h"
#include "fakevolumes.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "logform.h"
#include "mainform.h"
#include "messages.h"
#include "mobiledevice.h"
#include "modal.h"
#include "productform.h"
#include "productinfo.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

namespace {
// One message box caught by the hook, with its icon kept so a test can tell a warning from other
// boxes.
struct TShownMessage {
    Messages::TIcon Icon;
    QString Text;
};

} // namespace

// Each test gets a fresh main form over a fake volume source and its own temporary folder. Message
// boxes go to a hook that records them and answers with FConfirmAnswer. Browsers are fake frames
// made by the factories set in init.
class TestMainForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A computer without the mobile-device library: the window warns
        // and serves mounted iPods (iOS devices: tst_iosmainform).
        qputenv(kMobileDeviceFoldersVariable, "");
        // The settings folder lasts for the whole test case, so keys written by one test reach the
        // next unless a test removes them.
        FSettings = std::make_unique<QTemporaryDir>();
        UseSettingsFolder(FSettings->path());
        // QDesktopServices hands https links to FUrls's "open" slot instead of a browser, so tests
        // read the opened links from FUrls.Opened.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &FUrls, "open");
    }

    // The handler is removed while FUrls still exists.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    void init()
    {
        FMessages.clear();
        FUrls.Opened.clear();
        FConfirmAnswer = true;
        // The hook's return value stands for the user's answer, so a test can flip FConfirmAnswer
        // to decline a box.
        Messages::SetHook([this](Messages::TIcon icon, const QString &text, Messages::TButtons) {
            FMessages.append({icon, text});
            return FConfirmAnswer;
        });
        FTemp = std::make_unique<QTemporaryDir>();
        FIpod = FTemp->filePath(QStringLiteral("IPOD"));
        // The folder is only created here; the form sees an iPod once a test mounts it through
        // FVolumes.
        MakeIpodFolder(FIpod);
        FVolumes = std::make_unique<TFakeVolumeSource>();
        // The form keeps the raw pointer to the volume source, which is why cleanup frees the form
        // before FVolumes.
        FForm = std::make_unique<TMainForm>(FVolumes.get(), FTemp->path());
        FForm->MusicFrameFactory = [this](QWidget *owner) {
            ++FMusicFramesMade;
            auto *frame = new TFakeBrowserFrame(owner);
            // The leading line break is kept in the report, which then reads as header, blank
            // line, log.
            frame->Report = QStringLiteral("\r\nmusic log");
            return frame;
        };
        FForm->PictureFrameFactory = [](QWidget *owner) {
            auto *frame = new TFakeBrowserFrame(owner);
            frame->Report = QStringLiteral("\r\npicture log");
            return frame;
        };
        FMusicFramesMade = 0;
        // Dropping "last" clears a report left by an earlier test, so ReadLastReport starts empty.
        OpenSettings()->remove(QStringLiteral("last"));
    }

    void cleanup()
    {
        // The form goes first because it still refers to the volume source.
        FForm.reset();
        FVolumes.reset();
        Messages::SetHook(nullptr);
    }

    void layoutAndTexts()
    {
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Velmora 8.2"));
        QCOMPARE(FForm->TiPnl->height(), 66);
        QCOMPARE(FForm->ProductBtn->text(), QStringLiteral("Product"));
        QCOMPARE(FForm->TransBtn->text(), QStringLiteral("Transfer"));
        QVERIFY(!FForm->TransBtn->isEnabled());
        QVERIFY(!FForm->SearchEdt->isEnabled());
        QCOMPARE(FForm->TipLb->text(), QStringLiteral("Loading, please wait ..."));
        // The waits of 450 and 400 ms in the connection tests are chosen to be longer than this
        // interval.
        QCOMPARE(FForm->Timer->interval(), 350);
        // Linux has no iTunes auto-sync to stop: the command is not offered.
        QStringList menu;
        // Only visible actions are listed, so a hidden command is absent; separators are written
        // as "-".
        for (QAction *action : FForm->HelpPop->actions())
            if (action->isVisible())
                menu << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(menu, (QStringList{"Error log ...", "-", "Help", "About"}));
    }

    void fitWindow_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("centre");
        QTest::addColumn<QRect>("placed");
        // Centred inside the area less the 30-pixel top margin: x = (1920 - 1088) / 2 = 416, y =
        // 57 + (1023 - 674) / 2 ≈ 232.
        QTest::addRow("first use on a full-HD screen: the designed size, centred")
            << QRect(0, 0, 1088, 674) << QRect(0, 27, 1920, 1053) << true << QRect(416, 232, 1088, 674);
        // 1280 x 800 at 150 %: 853 x 533 logical pixels, a 27-pixel panel on top.
        QTest::addRow("first use at 150 per cent on 1280 x 800: as large as the free area")
            << QRect(0, 0, 1088, 674) << QRect(0, 27, 853, 506) << true << QRect(0, 57, 853, 476);
        // Area less margin is 0,57 1920x1023, which already holds the rectangle, so it is returned
        // unchanged.
        QTest::addRow("a remembered place that fits stays")
            << QRect(100, 120, 800, 500) << QRect(0, 27, 1920, 1053) << false << QRect(100, 120, 800, 500);
        // Right edge 2500 passes 1920, so x = 1920 - 800 = 1120. Bottom 1400 passes 1080, so y =
        // 1080 - 500 = 580.
        QTest::addRow("a remembered place past the right and bottom edges moves in")
            << QRect(1700, 900, 800, 500) << QRect(0, 27, 1920, 1053) << false << QRect(1120, 580, 800, 500);
        // x -40 moves to 0, and y 0 moves to the margin's bottom, 0 + 27 + 30 = 57.
        QTest::addRow("a remembered place above the panel moves below it")
            << QRect(-40, 0, 800, 500) << QRect(0, 27, 1920, 1053) << false << QRect(0, 57, 800, 500);
        // The size is clamped to the other screen's area less margin, 1024 x 738, placed at its
        // corner 1920,30.
        QTest::addRow("a remembered size larger than the screen it is on now")
            << QRect(0, 0, 1600, 1000) << QRect(1920, 0, 1024, 768) << false << QRect(1920, 30, 1024, 738);
    }

    void fitWindow()
    {
        QFETCH(QRect, wanted);
        QFETCH(QRect, available);
        QFETCH(bool, centre);
        QFETCH(QRect, placed);
        // FitWindow is static, so placement is tested without a window; the 30-pixel top margin
        // reserves room for a title bar.
        QCOMPARE(TMainForm::FitWindow(wanted, available, QMargins(0, 30, 0, 0), centre), placed);
    }

    void windowFitsASmallScreen()
    {
        // The offscreen platform's screen (800 x 600) is smaller than the
        // window's first-use size: the window and its tool bar fit into it.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The test only means something when the screen is smaller than the designed size of 1088
        // x 674.
        QVERIFY(available.width() < 1088 || available.height() < 674);
        QVERIFY2(available.contains(FForm->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                      .arg(FForm->x()).arg(FForm->y())
                                                                      .arg(FForm->width()).arg(FForm->height())));
        // The frame's top leaves a title bar's height below the free area's top, so the bar stays
        // reachable.
        QVERIFY(FForm->geometry().top() >= available.top() + FForm->style()->pixelMetric(QStyle::PM_TitleBarHeight));
        // The chooser is answered in advance so that it cannot block the test if showing the
        // window opens it.
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        // The More button is mapped into form coordinates; lying inside the form shows the whole
        // tool bar fitted.
        const QRect more(FForm->MoreBtn->mapTo(FForm.get(), QPoint()), FForm->MoreBtn->size());
        QVERIFY(FForm->rect().contains(more));
        FForm->hide();
    }

    void windowPlaceIsRememberedOnClose()
    {
        const QRect place(40, 60, 700, 450);
        FForm->setGeometry(place);
        // Closing, not just freeing, saves the place that the next form reads back.
        FForm->close();
        FForm.reset();
        TMainForm next(FVolumes.get(), FTemp->path());
        QCOMPARE(next.geometry(), place);
        // The shared settings folder would otherwise hand this place to later tests.
        OpenSettings()->remove(QStringLiteral("MainWindowPlace"));
    }

    void firstActivationWarnsOnceAndFindsAMountedIpod()
    {
        // Mounted before activation, the iPod is found during FormActivate itself, so IsConnected
        // holds at once.
        FVolumes->Mount(FIpod, true, false);
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        FForm->FormActivate();
        FForm->FormActivate(); // later activations do nothing
        // The second activation adds nothing: the library warning is the only box.
        QCOMPARE(FMessages.size(), 1);
        QCOMPARE(FMessages[0].Icon, Messages::TIcon::Warning);
        // Linux has no iTunes: the warning names the packages that reach
        // iOS devices.
        QCOMPARE(FMessages[0].Text,
                 QStringLiteral("Cannot find the mobile-device library (libimobiledevice) in this computer.\r"
                                "You need to install the packages libimobiledevice6 and usbmuxd to access the iPhone, "
                                "iPod touch or iPad."));
        QVERIFY(FForm->Device()->IsConnected);
        // The global CurrentDevice must follow the form's device.
        QCOMPARE(CurrentDevice, FForm->Device());
        QVERIFY(!FForm->TipImg->isVisibleTo(FForm.get()));
        QTRY_COMPARE(FForm->windowTitle(), QStringLiteral("iPod - Velmora 8.2"));
        QCOMPARE(FMusicFramesMade, 1);
        QVERIFY(FForm->MusicFrame()->isVisibleTo(FForm.get()));
        QVERIFY(FForm->TransBtn->isEnabled());
        QVERIFY(FForm->SearchEdt->isEnabled());
    }

    void connectPictureStaysOutOfTheChoosersWay()
    {
        QVERIFY(FForm->TipImg->isVisibleTo(FForm.get()));
        // Starts true so that the check fails if the chooser never runs.
        bool tipShownUnderChooser = true;
        WhenModal([&](QWidget *chooser) {
            tipShownUnderChooser = FForm->TipImg->isVisibleTo(FForm.get());
            static_cast<TProductForm *>(chooser)->MusicBtn->click();
        });
        FForm->FormActivate();
        QVERIFY(!tipShownUnderChooser);
        QVERIFY(FForm->TipImg->isVisibleTo(FForm.get())); // nothing connected: the picture is back
    }

    void chooserClosedWithoutAChoiceKeepsTheProduct()
    {
        // Set first so that closing the chooser can be seen to keep it.
        ProductInfo.IsMusic = true;
        WhenModal([](QWidget *chooser) { chooser->close(); });
        FForm->FormActivate();
        auto *chooserSeen = FForm->findChild<TProductForm *>();
        // No TProductForm child is left, so the chooser is freed after it runs.
        QVERIFY(!chooserSeen); // freed after its run
        QVERIFY(ProductInfo.IsMusic);

        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->PhotoBtn->click(); });
        FForm->ChooseProduct();
        QVERIFY(!ProductInfo.IsMusic);
        WhenModal([](QWidget *chooser) { chooser->close(); });
        // A chooser closed without a choice keeps the photo product chosen before.
        FForm->ChooseProduct();
        QVERIFY(!ProductInfo.IsMusic);
    }

    void connectThenLossWithinTheIntervalActsOnceOnTheLoss()
    {
        // Activate clears the library warning, so only boxes from this test are counted.
        Activate();
        // The spy starts before the change, so every timer shot after it counts.
        QSignalSpy fired(FForm->Timer, &QTimer::timeout);
        FVolumes->Mount(FIpod);
        // Mount and unmount fall within one interval, so the single shot sees only the loss. No
        // browser is made and one loss box shows.
        FVolumes->Unmount(FIpod);
        QTRY_COMPARE(fired.size(), 1);
        // Waiting longer than an interval shows the timer did not fire again after handling the
        // change.
        QTest::qWait(450);
        QCOMPARE(fired.size(), 1);
        QCOMPARE(FMusicFramesMade, 0);
        QCOMPARE(FMessages.size(), 1);
        QCOMPARE(FMessages[0].Text, QStringLiteral("Lost connection to iPod"));
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Velmora 8.2"));
        // The lost device object was replaced by a fresh one.
        QCOMPARE(FForm->Device()->ErrorLog, QStringLiteral("\r\nCannot load the iTunes Dll, requires iTunes 9 or later."));
        QCOMPARE(CurrentDevice, FForm->Device());
        QVERIFY(!FForm->Device()->IsConnected);
    }

    // The connection timer also fires inside the event loop of any dialog;
    // a loss waits until no dialog is up and no browser is busy, then it is
    // handled once.
    void lossWaitsWhileADialogIsUpOrABrowserIsBusy_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("a message box") << "box";
        QTest::addRow("a modal window") << "window";
        QTest::addRow("a browser busy with a transfer") << "busy";
    }

    void lossWaitsWhileADialogIsUpOrABrowserIsBusy()
    {
        QFETCH(QString, what);
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        QPointer<TBrowserFrame> frame = FForm->MusicFrame();
        const QString lost = QStringLiteral("Lost connection to iPod");
        int heldBack = 0;
        // Unmounts while something holds the form, waits for at least two shots to prove the timer
        // kept running, then checks the browser survived and no loss box appeared. heldBack proves
        // this lambda ran.
        auto loseInside = [&] {
            QSignalSpy fired(FForm->Timer, &QTimer::timeout);
            FVolumes->Unmount(FIpod);
            QTRY_VERIFY(fired.size() >= 2);
            QVERIFY(!frame.isNull());
            QVERIFY(std::none_of(FMessages.begin(), FMessages.end(),
                                 [&](const TShownMessage &m) { return m.Text == lost; }));
            ++heldBack;
        };
        if (what == QLatin1String("box")) {
            // The About box, recognised by its leading title, triggers the loss while it is up.
            // Answering false keeps it from opening a link.
            Messages::SetHook([&](Messages::TIcon icon, const QString &text, Messages::TButtons) {
                FMessages.append({icon, text});
                if (text.startsWith(QStringLiteral("Velmora 8.2")))
                    loseInside();
                return false;
            });
            FForm->AboutClick();
        } else if (what == QLatin1String("window")) {
            // The error-log window is modal, so the loss happens inside its event loop before it
            // is closed.
            WhenModal([&](QWidget *dialog) {
                loseInside();
                dialog->close();
            });
            FForm->ErrorLogClick();
        } else {
            // The busy flag is set only around the loss, so the held loss can proceed once it is
            // cleared.
            static_cast<TFakeBrowserFrame *>(frame.data())->IsBusy = true;
            loseInside();
            static_cast<TFakeBrowserFrame *>(frame.data())->IsBusy = false;
        }
        QCOMPARE(heldBack, 1);
        // Once nothing holds the form back, the loss is handled and the browser is freed.
        QTRY_VERIFY(frame.isNull());
        // A wait past another interval shows the loss box is not repeated.
        QTest::qWait(400);
        QCOMPARE(std::count_if(FMessages.begin(), FMessages.end(), [&](const TShownMessage &m) { return m.Text == lost; }),
                 1);
        QVERIFY(!FForm->Device()->IsConnected);
    }

    // While a busy browser holds the loss back, the iPod returns at a new folder. Once free, the
    // new device object finds it: a second music browser is made, the only box is the loss, and
    // DriveRoot names the new folder.
    void ipodBackBeforeTheHeldLossIsFoundByTheFreshObject()
    {
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        auto *busy = static_cast<TFakeBrowserFrame *>(FForm->MusicFrame());
        busy->IsBusy = true;
        QSignalSpy fired(FForm->Timer, &QTimer::timeout);
        FVolumes->Unmount(FIpod);
        QTRY_VERIFY(fired.size() >= 2);
        // Back at another place: the lost object leaves it to its successor.
        const QString elsewhere = FTemp->filePath(QStringLiteral("IPOD2"));
        MakeIpodFolder(elsewhere);
        FVolumes->Mount(elsewhere);
        busy->IsBusy = false;
        QTRY_COMPARE(FMusicFramesMade, 2);
        QCOMPARE(FMessages.size(), 1);
        QVERIFY(FForm->Device()->IsConnected);
        QCOMPARE(FForm->Device()->DriveRoot, elsewhere);
    }

    void titlesGetNoApplicationNameFromThePlatform()
    {
        // X11 and Wayland append Qt's application display name, when one is
        // set, to every window title; titles must read exactly as written.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Velmora 8.2"));
    }

    void lossFreesTheBrowsersAndTheNextConnectionLoadsAgain()
    {
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        QPointer<TBrowserFrame> frame = FForm->MusicFrame();
        QCOMPARE(static_cast<TFakeBrowserFrame *>(frame.data())->LoadCount, 1);
        // The loss box names the device by this name.
        FForm->Device()->SetDeviceName(QStringLiteral("Anna's iPod"));

        FVolumes->Unmount(FIpod);
        QTRY_COMPARE(FMessages.size(), 1);
        QCOMPARE(FMessages[0].Text, QStringLiteral("Lost connection to Anna's iPod"));
        QVERIFY(frame.isNull());
        QVERIFY(FForm->MusicFrame() == nullptr);
        QVERIFY(FForm->TipImg->isVisibleTo(FForm.get()));
        QVERIFY(!FForm->SearchEdt->isEnabled());
        // TransBtn stays enabled after the loss, unlike the search field.
        QVERIFY(FForm->TransBtn->isEnabled()); // stays enabled once a browser was shown

        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        QCOMPARE(FMusicFramesMade, 2);
        // The new frame was loaded once, like the first, so a reconnection starts over with a
        // fresh browser.
        QCOMPARE(static_cast<TFakeBrowserFrame *>(FForm->MusicFrame())->LoadCount, 1);
    }

    void transferWhileLoadingShowsTheBoxAndWritesNoReport()
    {
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        auto *music = static_cast<TFakeBrowserFrame *>(FForm->MusicFrame());
        // Marking the browser unloaded makes Transfer refuse with a box instead of calling it.
        music->IsLoaded = false;
        FForm->TransBtn->click();
        QCOMPARE(music->TransferCount, 0);
        QCOMPARE(FMessages.last().Text, QStringLiteral("Loading media library...\rPlease wait until it finished."));
        QVERIFY(FForm->ReadLastReport().isEmpty());

        // Choosing a product while loading is refused the same way.
        FForm->ProductBtn->click();
        QCOMPARE(FMessages.last().Text,
                 QStringLiteral("Loading in progress.\rPlease select the product after loading complete."));
    }

    void reportAfterATransferCarriesTheMusicLog()
    {
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        // Switch to pictures: the music browser stays, hidden.
        ProductInfo.IsMusic = false;
        // ShowPictureBrowser follows the product flag set just before it.
        FForm->ShowPictureBrowser();
        QVERIFY(FForm->PictureFrame()->isVisibleTo(FForm.get()));
        QVERIFY(!FForm->MusicFrame()->isVisibleTo(FForm.get()));

        FForm->TransBtn->click();
        QCOMPARE(static_cast<TFakeBrowserFrame *>(FForm->PictureFrame())->TransferCount, 1);
        // The transfer ran in the picture browser, yet the report carries the music browser's log.
        // It starts with the title and a line of flags, joined by CR LF.
        QCOMPARE(FForm->ReadLastReport(),
                 QStringLiteral("Velmora 8.2\r\niTunes: False, connect: True, iOS: False\r\n\r\nmusic log"));

        // The error-log window shows it.
        QString shown;
        WhenModal([&shown](QWidget *dialog) {
            shown = static_cast<TLogForm *>(dialog)->LogMem->toPlainText();
            dialog->close();
        });
        FForm->ErrorLogClick();
        // The log window shows the same report with each CR LF turned into a line feed.
        QCOMPARE(shown, QStringLiteral("Velmora 8.2\niTunes: False, connect: True, iOS: False\n\nmusic log"));
    }

    void searchPassesTheUntrimmedText()
    {
        Activate();
        FVolumes->Mount(FIpod);
        QTRY_VERIFY(FForm->MusicFrame() != nullptr);
        auto *music = static_cast<TFakeBrowserFrame *>(FForm->MusicFrame());
        FForm->SearchEdt->setText(QStringLiteral("   "));
        // Whitespace-only text is not passed on; other text reaches the browser untrimmed, spaces
        // included.
        QTest::keyClick(FForm->SearchEdt, Qt::Key_Return);
        FForm->SearchEdt->setText(QStringLiteral(" love "));
        QTest::keyClick(FForm->SearchEdt, Qt::Key_Return);
        QCOMPARE(music->Searches, QStringList{" love "});
    }

    void menuCommandsOpenTheBrandsPages()
    {
        // Three commands, three links in order: the picture opens the guide, Help the support
        // page, and About the site only when the box is confirmed.
        FForm->TipImgClick();
        FForm->HelpClick();
        // The first About is declined, so it opens no link.
        FConfirmAnswer = false;
        FForm->AboutClick();
        FConfirmAnswer = true;
        FForm->AboutClick();
        QCOMPARE(FMessages.last().Text, QStringLiteral("Velmora 8.2\r\rhttps://velmora.example.com\r"
                                                       "Click OK to visit the official website."));
        QCOMPARE(FUrls.Opened, (QList<QUrl>{QUrl("https://velmora.example.com/velmoraguide.html"),
                                            QUrl("https://velmora.example.com/support.html"),
                                            QUrl("https://velmora.example.com")}));
    }

    void chooserTexts()
    {
        TProductForm chooser(nullptr);
        // The second argument is the download link the IpbBtn command opens below.
        chooser.SetProductName(QStringLiteral("Velmora"), QStringLiteral("https://x.example/ipb"), QString());
        QCOMPARE(chooser.windowTitle(), QStringLiteral("Select the Product"));
        QCOMPARE(chooser.size(), QSize(602, 355));
        QCOMPARE(chooser.MusicTitle->text(), QStringLiteral("Velmora Music"));
        QCOMPARE(chooser.PhotoTitle->text(), QStringLiteral("Velmora Photo"));
        QStringList lines;
        for (const QLabel *label : chooser.findChildren<QLabel *>())
            lines << label->text();
        QVERIFY(lines.contains(QStringLiteral("Transfer music, movies and books to this computer and its MPD library")));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QStringLiteral("iTunes")), qPrintable(line));
        QVERIFY(chooser.MoreBtn->isHidden());
        // No product is selected before a button is pressed.
        QCOMPARE(chooser.SelectedProductId, 0);
        FConfirmAnswer = true;
        // Confirmed through the hook, the command opens exactly the link given to SetProductName.
        chooser.IpbBtn->click();
        QCOMPARE(FMessages.last().Text, QStringLiteral("Do you want to download Orrisview now?"));
        QCOMPARE(FUrls.Opened, QList<QUrl>{QUrl("https://x.example/ipb")});
    }

    void messageTextsBreakAtCarriageReturns()
    {
        // A lone CR and a CR LF each become one line feed: "a\rb\r\nc" gives "a\nb\nc".
        QCOMPARE(Messages::DisplayText(QStringLiteral("a\rb\r\nc")), QStringLiteral("a\nb\nc"));
    }

private:
    // Answers the chooser with Music, activates, and clears the boxes so the library warning is
    // not counted.
    void Activate()
    {
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        FForm->FormActivate();
        FMessages.clear();
    }

    // Kept in a pointer because it is made in initTestCase and must last across all tests.
    std::unique_ptr<QTemporaryDir> FSettings;
    std::unique_ptr<QTemporaryDir> FTemp;
    std::unique_ptr<TFakeVolumeSource> FVolumes;
    std::unique_ptr<TMainForm> FForm;
    QString FIpod;
    QList<TShownMessage> FMessages;
    TUrlRecorder FUrls;
    // Reset to true in init, so a test that declines cannot leak its answer into the next.
    bool FConfirmAnswer = true;
    // Reset in init and raised by the music factory, so it counts frames made within one test.
    int FMusicFramesMade = 0;
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
