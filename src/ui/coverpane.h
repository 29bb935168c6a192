#pragma once

#include <QCache>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QThread>

#include <atomic>
#include <memory>

namespace velmora {

class TCoverArt;
class TIpodDevice;
struct TTrackItem;

// The cover of the selected track, beside the music list. Covers are read
// and decoded on a thread of their own, so a slow device never holds up
// the window, and kept per album: the other tracks of an album show it at
// once.
class TCoverPane : public QLabel {
    Q_OBJECT
public:
    static constexpr int kSide = 160;
    // Albums whose scaled cover is kept (about 100 KB each); the one shown
    // longest ago goes first.
    static constexpr int kCachedAlbums = 200;

    TCoverPane(TIpodDevice *device, QWidget *parent);
    ~TCoverPane() override;

    // Shows the track's cover (nullptr: none selected).
    void ShowTrack(const TTrackItem *track);
    // Covers read from the device so far (once per album while it is kept).
    int LoadCount() const { return FLoadCount; }
    QString ShownAlbum() const { return FShownKey; }
    bool ShowsCover() const { return !pixmap().isNull(); }
    // The reader the pane's covers come from; the music transfer saves the
    // album covers through it, so the artwork database is read once.
    const std::shared_ptr<TCoverArt> &Art() const { return FArt; }

Q_SIGNALS:
    // The pane now shows the cover of the album (or "No cover").
    void CoverShown(const QString &albumKey);

private:
    void Loaded(const QString &albumKey, const QImage &cover);
    void Present(const QString &albumKey);

    std::shared_ptr<TCoverArt> FArt;
    QThread FThread;
    QObject *FWorker = nullptr;   // lives on FThread
    QCache<QString, QPixmap> FCache{kCachedAlbums}; // a null pixmap: the album has no cover
    QString FShownKey;
    std::shared_ptr<std::atomic<quint64>> FLatest;
    quint64 FGeneration = 0;
    int FLoadCount = 0;
};

} // namespace velmora
