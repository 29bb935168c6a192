/*
 * Builds the body both browsers share (a splitter over a status label, and a flat category tree)
 * and gives a list view commands that tick many rows at once. AddTickCommands stores the view and
 * two callbacks, adds the two context-menu actions and installs the frame as the view's event
 * filter. Both the actions and the Space key read the selection through SelectedRows and pass
 * every chosen row to the setChecked callback in a single call. Until AddTickCommands has run,
 * FTickView is null, so SelectedRows returns nothing and no tick command has any effect.
 */
#include "browserframe.h"

#include <QAbstractItemView>
#include <QAction>
#include <QFrame>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

// The layout is installed on the frame itself and has no margins or spacing. statusBar is an
// out-parameter that receives the new label. The caller adds the panes to the returned splitter.
QSplitter *TBrowserFrame::MakeBody(QLabel *&statusBar)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: rgb(223,223,223); }"));
    // A stretch of 1 gives the splitter all the height that the fixed 22-pixel status line leaves
    // free.
    layout->addWidget(splitter, 1);

    statusBar = new QLabel(QStringLiteral("Loading ..."), this);
    statusBar->setObjectName(QStringLiteral("Sb"));
    statusBar->setAlignment(Qt::AlignCenter);
    statusBar->setFixedHeight(22);
    statusBar->setStyleSheet(QStringLiteral("QLabel#Sb { border-top: 1px solid rgb(223,223,223); }"));
    layout->addWidget(statusBar);
    return splitter;
}

QTreeWidget *TBrowserFrame::MakeCategoryTree(QSplitter *splitter, const QString &name)
{
    // The splitter parent makes the tree its next pane. The tree starts disabled, so it stays
    // inert until the browser enables it after loading.
    auto *tree = new QTreeWidget(splitter);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setIndentation(19);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false); // collapsing is refused
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setIconSize(QSize(16, 20));
    QPalette treeColours = tree->palette();
    treeColours.setColor(QPalette::Base, QColor(230, 234, 239));
    tree->setPalette(treeColours);
    tree->setMinimumWidth(150);
    tree->setEnabled(false);
    return tree;
}

void TBrowserFrame::AddTickCommands(QAbstractItemView *view, std::function<bool(int)> isChecked,
                                    std::function<void(const std::vector<int> &, bool)> setChecked)
{
    // A second call replaces the stored view and callbacks. The event filter installed below is
    // what routes the view's key presses to eventFilter.
    FTickView = view;
    FIsChecked = std::move(isChecked);
    FSetChecked = std::move(setChecked);
    TickSelectedAct = new QAction(QStringLiteral("Tick selected"), view);
    TickSelectedAct->setObjectName(QStringLiteral("TickSelectedAct"));
    UntickSelectedAct = new QAction(QStringLiteral("Untick selected"), view);
    UntickSelectedAct->setObjectName(QStringLiteral("UntickSelectedAct"));
    connect(TickSelectedAct, &QAction::triggered, this, [this] { TickSelected(true); });
    connect(UntickSelectedAct, &QAction::triggered, this, [this] { TickSelected(false); });
    view->addAction(TickSelectedAct);
    view->addAction(UntickSelectedAct);
    // With ActionsContextMenu, a right click shows the view's own actions as its menu, which here
    // are the two tick commands.
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->installEventFilter(this);
}

std::vector<int> TBrowserFrame::SelectedRows() const
{
    std::vector<int> rows;
    if (!FTickView || !FTickView->selectionModel())
        return rows;
    // Ranges, not indexes: a whole selected list of 100,000 rows and seven
    // columns is one range.
    for (const QItemSelectionRange &range : FTickView->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.push_back(row);
    // Ctrl-selected ranges can overlap: ranges 2..5 and 4..8 give rows 4 and 5 twice. After sort
    // and unique, rows 2..8 appear once each.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void TBrowserFrame::TickSelected(bool checked)
{
    const std::vector<int> rows = SelectedRows();
    // Nothing happens when no row is selected or no setter was given.
    if (!rows.empty() && FSetChecked)
        FSetChecked(rows, checked);
}

bool TBrowserFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FTickView && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only an unmodified Space is handled here, with the keypad flag masked out. Shift+Space
        // or Ctrl+Space reach the view as usual.
        if (key->key() == Qt::Key_Space && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const std::vector<int> rows = SelectedRows();
            if (!rows.empty()) {
                // Example: rows 1 and 3 are ticked and row 2 is not, so allTicked is false and all
                // three get ticked. Pressing Space again finds all three ticked and unticks them.
                const bool allTicked = std::all_of(rows.begin(), rows.end(), [this](int row) { return FIsChecked(row); });
                FSetChecked(rows, !allTicked);
            }
            // The key is consumed even when nothing is selected, so the view never handles a plain
            // Space itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmora
