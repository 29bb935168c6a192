#include "browserframe.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

QSplitter *TBrowserFrame::MakeBody(QLabel *&statusBar)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->setHandleWidth(1);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: rgb(223,223,223); }"));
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

} // namespace velmora
