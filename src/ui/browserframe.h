#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractItemView;
class QAction;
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

    // Ticks or unticks every selected row of the list.
    void TickSelected(bool checked);
    // The list's context menu: "Tick selected", "Untick selected".
    QAction *TickSelectedAct = nullptr;
    QAction *UntickSelectedAct = nullptr;

protected:
    // Gives the list its commands for many rows at once: Ctrl+A selects
    // every row (the view's own), Space ticks the selected rows or, when
    // all of them are ticked, unticks them, and the context menu ticks or
    // unticks them. isChecked tells a row's tick; setChecked sets the
    // ticks of rows in one update.
    void AddTickCommands(QAbstractItemView *view, std::function<bool(int row)> isChecked,
                         std::function<void(const std::vector<int> &rows, bool checked)> setChecked);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The frame's body both browsers share: a splitter filling the frame
    // above the status line (statusBar, "Loading ..." until loaded), and in
    // the splitter the category tree on the left (flat, never collapsing,
    // disabled until the library is loaded).
    QSplitter *MakeBody(QLabel *&statusBar);
    static QTreeWidget *MakeCategoryTree(QSplitter *splitter, const QString &name);

private:
    // The selected rows of the list, each once, in order.
    std::vector<int> SelectedRows() const;

    QAbstractItemView *FTickView = nullptr;
    std::function<bool(int)> FIsChecked;
    std::function<void(const std::vector<int> &, bool)> FSetChecked;
};

} // namespace velmora
