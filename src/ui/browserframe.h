#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSplitter;
class QTreeWidget;

namespace velmora {

// What the main window asks of a browser it hosts (the music browser and the
// picture browser).
class TBrowserFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~TBrowserFrame() override = default;

    // Loads the device's library into the view; called once, before the
    // frame is first shown.
    virtual void LoadLibraryView() = 0;
    // Runs the transfer dialogs; true when a transfer ran.
    virtual bool StartTransfer() = 0;
    // Selects the next match of text; true when one was found.
    virtual bool SearchNext(const QString &text) = 0;
    // The browser's part of the last-transfer report.
    virtual QString LastReport() const = 0;
    // The library (and, for pictures, the previews) finished loading.
    virtual bool Loaded() const = 0;
    // A transfer of this browser runs: its dialogs are up or its copy thread
    // still uses the library and the device. The main window holds back a
    // device loss, which frees them, until no browser is busy.
    virtual bool Busy() const { return false; }
    // A transfer may start although Loaded is false (work that goes on in
    // the background gives way to it).
    virtual bool TransferReady() const { return Loaded(); }

protected:
    // The frame's body both browsers share: a splitter filling the frame
    // above the status line (statusBar, "Loading ..." until loaded), and in
    // the splitter the category tree on the left (flat, never collapsing,
    // disabled until the library is loaded).
    QSplitter *MakeBody(QLabel *&statusBar);
    static QTreeWidget *MakeCategoryTree(QSplitter *splitter, const QString &name);
};

} // namespace velmora
