#pragma once

#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class QToolButton;

namespace velmora {

class TBrowserFrame;
class TIpodDevice;
class TVolumeSource;

// The main window: tool bar, search box, the hosted browsers, the reaction
// to device connection and loss, and the last-transfer report.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    using TFrameFactory = std::function<TBrowserFrame *(QWidget *owner)>;

    // volumes: where the device object learns of mounts; not owned.
    // exeFolder: where the brand file is looked for.
    TMainForm(TVolumeSource *volumes, const QString &exeFolder, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Builders of the two browsers; a product whose browser is not built
    // shows a connection only in the title and the tip picture.
    TFrameFactory MusicFrameFactory;
    TFrameFactory PictureFrameFactory;

    void FormActivate();
    void DeviceConnectionChanged(bool connected);
    // An iOS device waits for its user to unlock it and tap Trust.
    void DeviceTrustWaitChanged(bool waiting);
    void TimerTimer();
    void ChooseProduct();
    void ShowMusicBrowser();
    void ShowPictureBrowser();
    void ShowBrowser(TBrowserFrame *frame);
    void HideBrowsers();
    void CloseBrowsers();
    void SetConnectedLook(bool connected);
    bool SearchInBrowser(const QString &text);
    QString ReadLastReport() const;
    void WriteLastReport();

    void ProductBtnClick();
    void TransBtnClick();
    void MoreBtnClick();
    void TipImgClick();
    void SearchEdtFind();
    void ErrorLogClick();
    void StopAutoSyncClick();
    void HelpClick();
    void AboutClick();

    // Where a window goes on a screen whose free area (without panels and
    // docks) is available: its client area as large as wanted but no larger
    // than the area less the window frame, at wanted's place as far as it
    // fits, or centred when centre is set.
    static QRect FitWindow(const QRect &wanted, const QRect &available, const QMargins &frame, bool centre);
    // Puts the window where it was when it last closed, or at its first-use
    // size in the middle of the screen; either way inside the screen.
    void PlaceWindow();
    // Remembers the window's size and place for the next start.
    void SaveWindowPlace() const;

    TIpodDevice *Device() const { return FDevice.get(); }
    TBrowserFrame *MusicFrame() const { return FMediaFrm; }
    TBrowserFrame *PictureFrame() const { return FPicFrm; }

    QWidget *TiPnl = nullptr;
    QToolButton *ProductBtn = nullptr;
    QToolButton *TransBtn = nullptr;
    QToolButton *MoreBtn = nullptr;
    QLineEdit *SearchEdt = nullptr;
    QWidget *MainPnl = nullptr;
    QLabel *TipLb = nullptr;
    QLabel *TipImg = nullptr;
    QTimer *Timer = nullptr;
    QMenu *HelpPop = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildLayout();
    void FormResize();
    void CreateDevice();
    void ShowFrame(TBrowserFrame *&frame, const TFrameFactory &factory);
    bool IsShown(const TBrowserFrame *frame) const;
    TBrowserFrame *VisibleBrowser() const;
    QString WindowCaption() const;
    // A dialog's event loop runs (a message box, a modal window, this
    // window's own connection handling) or a browser is busy: the browsers,
    // the library and the device object must all stay as they are.
    bool HoldsConnectionChanges() const;

    TVolumeSource *FVolumes = nullptr;
    std::unique_ptr<TIpodDevice> FDevice;
    bool FAlreadyRun = false;
    bool FIsConnected = false;
    bool FInTimer = false;
    TBrowserFrame *FMediaFrm = nullptr;
    TBrowserFrame *FPicFrm = nullptr;
};

} // namespace velmora
