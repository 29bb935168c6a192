#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace velmora {

// "Prepare to transfer": target folder, naming scheme and, for music,
// whether the library restore follows. Remembers the choices per product.
class TTransForm : public QDialog {
    Q_OBJECT
public:
    enum class TMode { Music, Pictures };

    explicit TTransForm(QWidget *owner);
    ~TTransForm() override;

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
    // Asks whether the music library can be reached: empty when it can,
    // else why not. Runs off the UI thread, so a server that is slow to
    // answer never freezes the dialog. Tests replace it before
    // ShowTransferOptions.
    std::function<QString()> ProbeLibrary;
    // Whether the music library's answer has come in.
    bool LibraryProbed() const { return FProbed; }

    QLabel *InfoLb = nullptr;
    QLineEdit *DestEdt = nullptr;
    QPushButton *BrowseBtn = nullptr;
    QComboBox *FormatCb = nullptr;
    QCheckBox *iTunesCb = nullptr;
    // Beside the restore box: whether the music library can be reached.
    QLabel *LibraryLb = nullptr;
    QCheckBox *PlaylistsCb = nullptr;
    QCheckBox *CoversCb = nullptr;
    QPushButton *OKBtn = nullptr;
    QPushButton *CancelBtn = nullptr;

    void OKBtnClick();
    void BrowseBtnClick();

Q_SIGNALS:
    // The music library's answer is shown.
    void LibraryProbeShown();

private:
    void StartLibraryProbe();
    void ShowLibraryProbe(const QString &unreachable);

    TMode FMode = TMode::Music;
    std::unique_ptr<QThread> FProbe;
    bool FProbed = false;
};

} // namespace velmora
