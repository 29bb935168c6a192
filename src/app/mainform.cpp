#include "mainform.h"

#include <QPointer>

#include "artwork.h"
#include "browserframe.h"
#include "desktopmedia.h"
#include "ipoddevice.h"
#include "logform.h"
#include "messages.h"
#include "productform.h"
#include "productinfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {
// Notices of one plug-in come in bursts; the window acts once on the state
// the burst ends in.
constexpr int kConnectionSettleMs = 350;
const QString kLastReportKey = QStringLiteral("last");
// The main window's size and place when it last closed (QWidget::saveGeometry).
const QString kWindowPlaceKey = QStringLiteral("MainWindowPlace");
// The client area on first use, when the screen has room for it.
constexpr QSize kFirstUseSize(1088, 674);
// Linux has no iTunes: the library that reaches iPhones, iPod touch and iPads
// is libimobiledevice, talking to the device through usbmuxd.
const QString kLibraryMissingText = QStringLiteral(
    "Cannot find the mobile-device library (libimobiledevice) in this computer.\r"
    "You need to install the packages libimobiledevice6 and usbmuxd to access the iPhone, iPod touch or iPad.");
const QString kLoadingText = QStringLiteral("Loading, please wait ...");
// Shown while an iPhone, iPod touch or iPad waits for its user: it is
// locked, or asks whether to trust this computer.
const QString kTrustHint = QStringLiteral("Please unlock your device and tap \"Trust\" on its screen.");

QString TrueFalse(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The tool bar's background: the banner stretched over the panel.
class TBannerPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (FBanner.size() != size())
            FBanner = Artwork::Banner(size());
        p.drawPixmap(0, 0, FBanner);
    }

private:
    QPixmap FBanner;
};

QToolButton *ToolButton(const QString &name, const QString &caption, const QIcon &icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(caption);
    button->setIcon(icon);
    button->setIconSize(QSize(28, 28));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumWidth(72);
    return button;
}
} // namespace

TMainForm::TMainForm(TVolumeSource *volumes, const QString &exeFolder, QWidget *parent)
    : QMainWindow(parent), FVolumes(volumes)
{
    // FormCreate
    SelectBrand(exeFolder);
    setWindowTitle(WindowCaption());
    // The application title is the brand's name, shown by the message boxes.
    // It is not set as Qt's display name: X11 and Wayland would add it to
    // every window title, which read exactly as written.
    BuildLayout();
}

TMainForm::~TMainForm()
{
    if (FDevice)
        FDevice->OnConnectionChange = nullptr;
    CloseBrowsers();
    if (CurrentDevice == FDevice.get())
        CurrentDevice = nullptr;
    FDevice.reset();
}

QString TMainForm::WindowCaption() const
{
    return ProductInfo.Name + u' ' + kVersionText;
}

void TMainForm::BuildLayout()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TiPnl = new TBannerPanel(central);
    TiPnl->setObjectName(QStringLiteral("TiPnl"));
    TiPnl->setFixedHeight(66);
    TiPnl->setAutoFillBackground(true);
    QPalette banner = TiPnl->palette();
    banner.setColor(QPalette::Window, QColor(246, 246, 246));
    TiPnl->setPalette(banner);
    auto *bar = new QHBoxLayout(TiPnl);
    bar->setContentsMargins(8, 2, 8, 2);
    bar->setSpacing(4);

    ProductBtn = ToolButton(QStringLiteral("ProductBtn"), QStringLiteral("Product"), Artwork::ProductGlyph(), TiPnl);
    TransBtn = ToolButton(QStringLiteral("TransBtn"), QStringLiteral("Transfer"), Artwork::TransferGlyph(), TiPnl);
    TransBtn->setEnabled(false);
    MoreBtn = ToolButton(QStringLiteral("MoreBtn"), QStringLiteral("More"), Artwork::MoreGlyph(), TiPnl);
    MoreBtn->setToolTip(QStringLiteral("More"));
    MoreBtn->setAutoRaise(true);
    for (QToolButton *button : {ProductBtn, TransBtn})
        button->setAutoRaise(true);

    SearchEdt = new QLineEdit(TiPnl);
    SearchEdt->setObjectName(QStringLiteral("SearchEdt"));
    SearchEdt->setToolTip(QStringLiteral("Search"));
    SearchEdt->setPlaceholderText(QStringLiteral("Search"));
    SearchEdt->setFixedWidth(220);
    SearchEdt->setEnabled(false);
    QAction *findAction = SearchEdt->addAction(Artwork::FindGlyph(), QLineEdit::TrailingPosition);
    findAction->setObjectName(QStringLiteral("FindNextAction"));
    findAction->setToolTip(QStringLiteral("Find next"));

    bar->addWidget(ProductBtn);
    bar->addWidget(TransBtn);
    bar->addStretch();
    bar->addWidget(SearchEdt, 0, Qt::AlignVCenter);
    bar->addWidget(MoreBtn);

    MainPnl = new QWidget(central);
    MainPnl->setObjectName(QStringLiteral("MainPnl"));
    MainPnl->setAutoFillBackground(true);
    QPalette mainColour = MainPnl->palette();
    mainColour.setColor(QPalette::Window, QColor(240, 240, 240));
    MainPnl->setPalette(mainColour);
    // The browsers fill the panel; the tip picture and label are placed by hand.
    auto *hostLayout = new QVBoxLayout(MainPnl);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    TipLb = new QLabel(kLoadingText, MainPnl);
    TipLb->setObjectName(QStringLiteral("TipLb"));
    TipLb->adjustSize();
    TipLb->hide();
    TipImg = new QLabel(MainPnl);
    TipImg->setObjectName(QStringLiteral("TipImg"));
    TipImg->setPixmap(Artwork::ConnectTip());
    TipImg->adjustSize();
    TipImg->setCursor(Qt::PointingHandCursor);
    TipImg->installEventFilter(this);
    MainPnl->installEventFilter(this);

    layout->addWidget(TiPnl);
    layout->addWidget(MainPnl, 1);
    setCentralWidget(central);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(kConnectionSettleMs);
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    HelpPop = new QMenu(this);
    HelpPop->setObjectName(QStringLiteral("HelpPop"));
    HelpPop->addAction(QStringLiteral("Error log ..."), this, &TMainForm::ErrorLogClick);
    QAction *autoSync = HelpPop->addAction(QStringLiteral("Stop iTunes auto-sync"), this, &TMainForm::StopAutoSyncClick);
    autoSync->setObjectName(QStringLiteral("StopAutoSyncAction"));
    autoSync->setVisible(DesktopMedia::OffersAutoSyncStop());
    HelpPop->addSeparator();
    HelpPop->addAction(QStringLiteral("Help"), this, &TMainForm::HelpClick);
    HelpPop->addAction(QStringLiteral("About"), this, &TMainForm::AboutClick);

    connect(ProductBtn, &QToolButton::clicked, this, &TMainForm::ProductBtnClick);
    connect(TransBtn, &QToolButton::clicked, this, &TMainForm::TransBtnClick);
    connect(MoreBtn, &QToolButton::clicked, this, &TMainForm::MoreBtnClick);
    connect(SearchEdt, &QLineEdit::returnPressed, this, &TMainForm::SearchEdtFind);
    connect(findAction, &QAction::triggered, this, &TMainForm::SearchEdtFind);

    PlaceWindow();
}

QRect TMainForm::FitWindow(const QRect &wanted, const QRect &available, const QMargins &frame, bool centre)
{
    const QRect inner = available.marginsRemoved(frame);
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(inner.size()).expandedTo(QSize(1, 1)));
    if (centre)
        placed.moveCenter(inner.center());
    placed.moveLeft(std::clamp(placed.left(), inner.left(), std::max(inner.left(), inner.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), inner.top(), std::max(inner.top(), inner.bottom() - placed.height() + 1)));
    return placed;
}

void TMainForm::PlaceWindow()
{
    const QByteArray saved = OpenSettings()->value(kWindowPlaceKey).toByteArray();
    const bool restored = !saved.isEmpty() && restoreGeometry(saved);
    const QScreen *screen = restored ? QGuiApplication::screenAt(geometry().center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(kFirstUseSize);
        return;
    }
    // Placed before the window is first shown, when its frame is not known
    // yet: the title bar's height stands for it.
    const QMargins frame(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    const QRect wanted = restored ? geometry() : QRect(QPoint(), kFirstUseSize);
    setGeometry(FitWindow(wanted, screen->availableGeometry(), frame, !restored));
}

void TMainForm::SaveWindowPlace() const
{
    auto settings = OpenSettings();
    if (settings->isWritable())
        settings->setValue(kWindowPlaceKey, saveGeometry());
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MainPnl && event->type() == QEvent::Resize)
        FormResize();
    if (watched == TipImg && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
        TipImgClick();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormResize()
{
    // Integer halves truncate toward zero, as the layout was designed.
    TipImg->move((MainPnl->width() - TipImg->width() - 20) / 2, (MainPnl->height() - TipImg->height() - 40) / 2);
    TipLb->move((MainPnl->width() - TipLb->width()) / 2, TipImg->y());
    // The trust hint stands under the picture that shows how to connect.
    if (TipImg->isVisibleTo(MainPnl) && TipLb->text() != kLoadingText)
        TipLb->move(TipLb->x(), TipImg->y() + TipImg->height() + 12);
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FAlreadyRun)
        QTimer::singleShot(0, this, &TMainForm::FormActivate);
}

void TMainForm::FormActivate()
{
    if (FAlreadyRun)
        return;
    FAlreadyRun = true;
    ChooseProduct();
    CreateDevice();
    if (FDevice->ITunesMissing)
        Messages::Warning(this, kLibraryMissingText);
    FDevice->ScanDrives();
}

void TMainForm::CreateDevice()
{
    FDevice = std::make_unique<TIpodDevice>(
        [](QObject *owner, bool connected) { static_cast<TMainForm *>(owner)->DeviceConnectionChanged(connected); },
        this, FVolumes);
    connect(FDevice.get(), &TIpodDevice::TrustWaitChanged, this, &TMainForm::DeviceTrustWaitChanged);
    CurrentDevice = FDevice.get();
}

void TMainForm::DeviceTrustWaitChanged(bool waiting)
{
    TipLb->setText(waiting ? kTrustHint : kLoadingText);
    TipLb->adjustSize();
    FormResize();
    TipLb->setVisible(waiting || FIsConnected);
}

void TMainForm::ChooseProduct()
{
    // The connect picture stands in the middle of the window, where the
    // chooser opens: its lower lines would show around the chooser's edge.
    const bool tipShown = TipImg->isVisibleTo(this);
    TipImg->hide();
    TProductForm chooser(this);
    chooser.SetProductName(ProductInfo.Name, ProductInfo.Web + QStringLiteral("/orrisview.html"),
                           ProductInfo.Web + QStringLiteral("/products.html"));
    chooser.exec();
    TipImg->setVisible(tipShown && !FIsConnected);
    if (chooser.SelectedProductId == 1) {
        ProductInfo.IsMusic = true;
        ShowMusicBrowser();
    } else if (chooser.SelectedProductId == 2) {
        ProductInfo.IsMusic = false;
        ShowPictureBrowser();
    }
}

void TMainForm::DeviceConnectionChanged(bool connected)
{
    // The mobile-device library reports from its own thread; widgets and the
    // timer belong to the UI thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, connected] { DeviceConnectionChanged(connected); },
                                  Qt::QueuedConnection);
        return;
    }
    FIsConnected = connected;
    TipImg->setVisible(!connected);
    TipLb->setVisible(connected);
    if (!Timer->isActive())
        Timer->start();
}

bool TMainForm::HoldsConnectionChanges() const
{
    if (FInTimer || Messages::OpenCount() > 0 || QApplication::activeModalWidget())
        return true;
    for (const TBrowserFrame *frame : {FMediaFrm, FPicFrm})
        if (frame && frame->Busy())
            return true;
    return false;
}

void TMainForm::TimerTimer()
{
    Timer->stop();
    // The timer also fires inside the event loop of any open dialog. Acting
    // there would free the browser, its library and the device under the
    // dialog and under a running copy thread; the state is looked at again
    // one interval later, and acted on once everything has returned.
    if (HoldsConnectionChanges()) {
        Timer->start();
        return;
    }
    const QScopedValueRollback inTimer(FInTimer, true);
    if (FIsConnected) {
        setWindowTitle(FDevice->GetDeviceName() + QStringLiteral(" - ") + WindowCaption());
        if (ProductInfo.IsMusic)
            ShowMusicBrowser();
        else
            ShowPictureBrowser();
        SetConnectedLook(true);
        return;
    }
    setWindowTitle(WindowCaption());
    SetConnectedLook(false);
    Messages::Warning(this, QStringLiteral("Lost connection to ") + FDevice->GetDeviceName());
    CloseBrowsers();
    // A re-plugged iPod is found by its arrival notice in the fresh object.
    CurrentDevice = nullptr;
    FDevice->OnConnectionChange = nullptr;
    FDevice.reset();
    CreateDevice();
    // An iPod that came back while the loss was held back is already in
    // the fresh object's list of volumes, so no arrival will announce it.
    FDevice->ScanDrives();
}

void TMainForm::SetConnectedLook(bool connected)
{
    TipImg->setVisible(!connected);
    SearchEdt->setEnabled(connected);
}

void TMainForm::ShowFrame(TBrowserFrame *&frame, const TFrameFactory &factory)
{
    if (!FIsConnected)
        return;
    HideBrowsers();
    if (!frame) {
        if (!factory)
            return;
        frame = factory(this);
        if (!frame)
            return;
        // Shown while it loads: a phone's library takes a while to read, and
        // the browser says so meanwhile. The device may go in that time,
        // and the browser with it.
        ShowBrowser(frame);
        const QPointer<TBrowserFrame> loading(frame);
        frame->LoadLibraryView();
        if (!loading || !FIsConnected)
            return;
    }
    ShowBrowser(frame);
    SearchEdt->setEnabled(true);
}

void TMainForm::ShowMusicBrowser()
{
    ShowFrame(FMediaFrm, MusicFrameFactory);
}

void TMainForm::ShowPictureBrowser()
{
    ShowFrame(FPicFrm, PictureFrameFactory);
}

void TMainForm::ShowBrowser(TBrowserFrame *frame)
{
    TipLb->hide();
    if (frame->parentWidget() != MainPnl) {
        frame->setParent(MainPnl);
        MainPnl->layout()->addWidget(frame);
    }
    frame->show();
    QCoreApplication::processEvents();
    TransBtn->setEnabled(true);
}

void TMainForm::HideBrowsers()
{
    for (TBrowserFrame *frame : MainPnl->findChildren<TBrowserFrame *>(Qt::FindDirectChildrenOnly)) {
        frame->hide();
        TipLb->show();
        QCoreApplication::processEvents();
    }
}

void TMainForm::CloseBrowsers()
{
    if (MainPnl)
        HideBrowsers();
    if (TipLb)
        TipLb->hide();
    delete std::exchange(FMediaFrm, nullptr);
    delete std::exchange(FPicFrm, nullptr);
}

bool TMainForm::IsShown(const TBrowserFrame *frame) const
{
    // Shown in the panel, whether or not the window itself is on screen yet.
    return frame && frame->isVisibleTo(MainPnl);
}

TBrowserFrame *TMainForm::VisibleBrowser() const
{
    if (IsShown(FMediaFrm))
        return FMediaFrm;
    if (IsShown(FPicFrm))
        return FPicFrm;
    return nullptr;
}

bool TMainForm::SearchInBrowser(const QString &text)
{
    TBrowserFrame *frame = VisibleBrowser();
    return frame ? frame->SearchNext(text) : false;
}

void TMainForm::SearchEdtFind()
{
    const QString text = SearchEdt->text();
    if (!text.trimmed().isEmpty())
        SearchInBrowser(text);
}

void TMainForm::ProductBtnClick()
{
    if (TBrowserFrame *frame = VisibleBrowser(); frame && !frame->Loaded()) {
        Messages::Information(this, QStringLiteral("Loading in progress.\rPlease select the product after loading complete."));
        return;
    }
    ChooseProduct();
}

void TMainForm::TransBtnClick()
{
    bool ran = false;
    if (IsShown(FMediaFrm)) {
        if (FMediaFrm->Loaded())
            ran = FMediaFrm->StartTransfer();
        else
            Messages::Information(this, QStringLiteral("Loading media library...\rPlease wait until it finished."));
    } else if (IsShown(FPicFrm)) {
        // Previews still loading do not hold a transfer back: the browser
        // stops them for it.
        if (FPicFrm->TransferReady())
            ran = FPicFrm->StartTransfer();
        else
            Messages::Information(this, QStringLiteral("Loading thumbnail of photos...\rPlease wait until it finished."));
    }
    if (ran)
        WriteLastReport();
}

void TMainForm::MoreBtnClick()
{
    HelpPop->popup(MoreBtn->mapToGlobal(MoreBtn->rect().bottomLeft()));
}

void TMainForm::TipImgClick()
{
    QDesktopServices::openUrl(QUrl(ProductInfo.Web + QStringLiteral("/velmoraguide.html")));
}

void TMainForm::ErrorLogClick()
{
    TLogForm log(this);
    log.AppendText(ReadLastReport());
    log.exec();
}

void TMainForm::StopAutoSyncClick()
{
    if (TIpodDevice::IsITunesRunning()) {
        Messages::Warning(this, QStringLiteral("The iTunes is still running!\rPlease close the iTunes first."));
        return;
    }
    if (Messages::Confirm(this, QStringLiteral("Do you want to stop the iTunes from automatically syncing once iPod plugged in?"))) {
        TIpodDevice::StopITunesAutoSync();
        Messages::Information(this, QStringLiteral("Done."));
    }
}

void TMainForm::HelpClick()
{
    QDesktopServices::openUrl(QUrl(ProductInfo.Web + QStringLiteral("/support.html")));
}

void TMainForm::AboutClick()
{
    const QString text = WindowCaption() + QStringLiteral("\r\r") + ProductInfo.Web + u'\r'
        + QStringLiteral("Click OK to visit the official website.");
    if (Messages::Show(this, Messages::TIcon::Information, text, Messages::TButtons::OkCancel))
        QDesktopServices::openUrl(QUrl(ProductInfo.Web));
}

QString TMainForm::ReadLastReport() const
{
    return OpenSettings()->value(kLastReportKey).toString();
}

void TMainForm::WriteLastReport()
{
    auto settings = OpenSettings();
    if (!settings->isWritable())
        return;
    QString report = WindowCaption() + QStringLiteral("\r\n") + QStringLiteral("iTunes: ")
        + TrueFalse(!(FDevice && FDevice->ITunesMissing)) + QStringLiteral(", connect: ")
        + TrueFalse(FDevice && FDevice->IsConnected) + QStringLiteral(", iOS: ")
        + TrueFalse(FDevice && FDevice->IsIosDevice);
    if (FMediaFrm)
        report += QStringLiteral("\r\n") + FMediaFrm->LastReport();
    else if (FPicFrm)
        report += QStringLiteral("\r\n") + FPicFrm->LastReport();
    settings->setValue(kLastReportKey, report);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    SaveWindowPlace();
    // FormClose: nothing may reach the closing window.
    if (FDevice)
        FDevice->OnConnectionChange = nullptr;
    CloseBrowsers();
    if (CurrentDevice == FDevice.get())
        CurrentDevice = nullptr;
    FDevice.reset();
    QMainWindow::closeEvent(event);
}

} // namespace velmora
