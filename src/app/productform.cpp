/*
 * A modal chooser of which product to open. SetProductName should run before each showing: it
 * resets the choice, names the Music and Photo rows after the product, and stores the two web
 * addresses. The Music and Photo buttons record 1 or 2 in SelectedProductId and close the dialog
 * with accept(). The backup row and "More products" only open a web address, leaving the dialog
 * open and the choice unchanged. The constructor stacks three rows (picture, bold title,
 * description, Open button) with sunken lines between them.
 */
#include "productform.h"

#include "artwork.h"
#include "messages.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velmora {

namespace {
QFrame *Separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A row's title: the desktop's font, bold and a third larger.
QLabel *TitleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = parent->font();
    // pointSizeF() is -1 for a font sized in pixels, so the pixel size is scaled instead; 9 pt
    // becomes 12 pt, 15 px becomes 20 px with integer division.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 4 / 3);
    else
        font.setPixelSize(font.pixelSize() * 4 / 3);
    font.setBold(true);
    label->setFont(font);
    return label;
}
} // namespace

TProductForm::TProductForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Select the Product"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 16, 14, 16);

    // The picture and the button each span both grid rows, with title over description in column
    // 1, which takes all spare width.
    auto addRow = [&](const QPixmap &picture, QLabel *title, const QString &description, QPushButton *button) {
        auto *row = new QGridLayout;
        auto *image = new QLabel(this);
        image->setPixmap(picture);
        image->setFixedSize(42, 42);
        row->addWidget(image, 0, 0, 2, 1, Qt::AlignVCenter);
        row->addWidget(title, 0, 1);
        row->addWidget(new QLabel(description, this), 1, 1);
        button->setMinimumWidth(72);
        row->addWidget(button, 0, 2, 2, 1, Qt::AlignVCenter);
        row->setColumnStretch(1, 1);
        row->setHorizontalSpacing(12);
        layout->addLayout(row);
    };

    // Titles start empty; SetProductName gives them their text.
    MusicTitle = TitleLabel(QString(), this);
    PhotoTitle = TitleLabel(QString(), this);
    MusicBtn = new QPushButton(QStringLiteral("Open"), this);
    MusicBtn->setObjectName(QStringLiteral("MusicBtn"));
    PhotoBtn = new QPushButton(QStringLiteral("Open"), this);
    PhotoBtn->setObjectName(QStringLiteral("PhotoBtn"));
    IpbBtn = new QPushButton(QStringLiteral("Open"), this);
    IpbBtn->setObjectName(QStringLiteral("IpbBtn"));
    MoreBtn = new QPushButton(QStringLiteral("More products ..."), this);
    MoreBtn->setObjectName(QStringLiteral("MoreBtn"));

    addRow(Artwork::MusicRowPicture(), MusicTitle,
           QStringLiteral("Transfer music, movies and books to this computer and its MPD library"), MusicBtn);
    layout->addWidget(Separator(this));
    addRow(Artwork::PhotoRowPicture(), PhotoTitle,
           QStringLiteral("Transfer pictures and photos from iPod and iPhone to PC"), PhotoBtn);
    layout->addWidget(Separator(this));
    addRow(Artwork::BackupRowPicture(), TitleLabel(QStringLiteral("Orrisview"), this),
           QStringLiteral("Recover Messages, Contacts and more from iPhone backup and iCloud"), IpbBtn);
    layout->addWidget(Separator(this));
    // The stretch takes the spare height, keeping the rows at the top and MoreBtn at the bottom
    // right.
    layout->addStretch();
    layout->addWidget(MoreBtn, 0, Qt::AlignRight);

    // Client area 602 x 355, or what the rows need in a larger desktop font.
    layout->activate();
    // The size is fixed, so the dialog cannot be resized; a hint of 640 x 340 gives 640 x 355.
    setFixedSize(sizeHint().expandedTo(QSize(602, 355)));

    connect(MusicBtn, &QPushButton::clicked, this, &TProductForm::MusicBtnClick);
    connect(PhotoBtn, &QPushButton::clicked, this, &TProductForm::PhotoBtnClick);
    connect(IpbBtn, &QPushButton::clicked, this, &TProductForm::IpbBtnClick);
    connect(MoreBtn, &QPushButton::clicked, this, &TProductForm::MoreBtnClick);
}

void TProductForm::SetProductName(const QString &productName, const QString &ipbUrl, const QString &moreUrl)
{
    // Reset so a dialog shown again and closed without a choice reports 0, not the previous pick.
    SelectedProductId = 0;
    MusicTitle->setText(productName + QStringLiteral(" Music"));
    PhotoTitle->setText(productName + QStringLiteral(" Photo"));
    FMoreUrl = moreUrl;
    FIPBUrl = ipbUrl;
    MoreBtn->setVisible(!moreUrl.isEmpty());
}

void TProductForm::MusicBtnClick()
{
    SelectedProductId = 1;
    accept();
}

void TProductForm::PhotoBtnClick()
{
    SelectedProductId = 2;
    accept();
}

void TProductForm::IpbBtnClick()
{
    // The address opens only after the user agrees.
    if (Messages::Confirm(this, QStringLiteral("Do you want to download Orrisview now?")))
        QDesktopServices::openUrl(QUrl(FIPBUrl));
}

void TProductForm::MoreBtnClick()
{
    QDesktopServices::openUrl(QUrl(FMoreUrl));
}

} // namespace velmora
