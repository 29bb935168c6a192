#pragma once

#include "browserframe.h"

#include <QPointer>
#include <QThread>

#include <memory>

class QLabel;
class QSplitter;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora {

class TCheckHeader;
class TCoverPane;
class TIpodMusicDb;
class TTrackListModel;

// The music browser: categories and playlists on the left, the tracks of
// the selected one in a check-box list on the right, and the Transfer
// command.
class TMediaFrame : public TBrowserFrame {
    Q_OBJECT
public:
    explicit TMediaFrame(QWidget *owner);
    ~TMediaFrame() override;

    void LoadLibraryView() override;
    bool StartTransfer() override;
    bool SearchNext(const QString &text) override;
    QString LastReport() const override;
    bool Loaded() const override { return FLoaded; }
    bool Busy() const override;

    // The status text of a view: -1 every track, 0..3 a kind, 4.. a playlist.
    QString FillTrackList(int view);
    void BuildCategoryTree();

    TIpodMusicDb *Library() const { return FLibrary.get(); }
    TTrackListModel *Model() const { return FModel; }
    QString ViewText;

    QTreeWidget *MediaList = nullptr;
    QTreeView *MusicList = nullptr;
    TCheckHeader *Header = nullptr;
    QLabel *Sb = nullptr;
    TCoverPane *CoverPane = nullptr;

private:
    void MediaListSelectionChanged();
    void HeaderClicked(int section);

    std::unique_ptr<TIpodMusicDb> FLibrary;
    TTrackListModel *FModel = nullptr;
    QTreeWidgetItem *FLibraryNode = nullptr;
    bool FLoaded = false;
    bool FTransferring = false;
    QPointer<QThread> FCopyThread; // the last transfer's, until it has ended
};

} // namespace velmora
