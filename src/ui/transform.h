#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

// "Prepare to transfer": target folder, naming scheme and, for music,
// whether the library restore follows. Remembers the choices per product.
class TTransForm : public QDialog {
    Q_OBJECT
public:
    enum class TMode { Music, Pictures };

    explicit TTransForm(QWidget *owner);

    void ShowTransferOptions(const QString &summary, TMode mode);
    void LoadSettings(TMode mode);
    void SaveSettings(TMode mode);

    // The chosen folder (trimmed, ending in '/'); valid after OK.
    QString Folder() const;
    bool RestoreToLibrary() const;
    // Whether the device's playlists are saved as files beside the tracks.
    bool SavePlaylistFiles() const;
    // Whether each album folder gets its cover; only with a scheme that
    // makes album folders.
    bool SaveAlbumCovers() const;

    int SchemeIndex = 0;

    // Asks the user for a folder, opening at start; empty when cancelled.
    // Tests replace it.
    std::function<QString(QWidget *parent, const QString &start)> PickFolder;
    // Where the folder picker opens: the folder in "Save to:", or the
    // nearest folder above it that exists, else the home folder.
    QString BrowseStartFolder() const;

    QLabel *InfoLb = nullptr;
    QLineEdit *DestEdt = nullptr;
    QPushButton *BrowseBtn = nullptr;
    QComboBox *FormatCb = nullptr;
    QCheckBox *iTunesCb = nullptr;
    QCheckBox *PlaylistsCb = nullptr;
    QCheckBox *CoversCb = nullptr;
    QPushButton *OKBtn = nullptr;
    QPushButton *CancelBtn = nullptr;

    void OKBtnClick();
    void BrowseBtnClick();

private:
    TMode FMode = TMode::Music;
};

} // namespace velmora
