#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace velmora {

// The product chooser: Music, Photo, or a link to the backup browser.
class TProductForm : public QDialog {
    Q_OBJECT
public:
    explicit TProductForm(QWidget *owner);

    void SetProductName(const QString &productName, const QString &ipbUrl, const QString &moreUrl);

    int SelectedProductId = 0; // 0 no choice, 1 Music, 2 Photo

    QLabel *MusicTitle = nullptr;
    QLabel *PhotoTitle = nullptr;
    QPushButton *MusicBtn = nullptr;
    QPushButton *PhotoBtn = nullptr;
    QPushButton *IpbBtn = nullptr;
    QPushButton *MoreBtn = nullptr;

private:
    void MusicBtnClick();
    void PhotoBtnClick();
    void IpbBtnClick();
    void MoreBtnClick();

    QString FMoreUrl;
    QString FIPBUrl;
};

} // namespace velmora
