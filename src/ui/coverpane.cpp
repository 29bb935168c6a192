/*
 * Shows the selected track's album cover, read on a worker thread and kept per album in a QCache.
 * ShowTrack either presents a cached album at once or queues a read on FWorker, tagged with a
 * generation number. The worker compares that number with FLatest before reading and checks it
 * again before posting the scaled image back to Loaded on the UI thread. Loaded caches the image
 * and presents it only if that album is still the one shown.
 */
#include "coverpane.h"

#include "coverart.h"
#include "musicdb.h"

namespace velmora {

namespace {
const QString kNoCover = QStringLiteral("No cover");
}

TCoverPane::TCoverPane(TIpodDevice *device, QWidget *parent)
    : QLabel(parent), FArt(std::make_shared<TCoverArt>(device)),
      FLatest(std::make_shared<std::atomic<quint64>>(0))
{
    setObjectName(QStringLiteral("CoverImg"));
    setFixedSize(kSide, kSide);
    setAlignment(Qt::AlignCenter);
    setStyleSheet(QStringLiteral("#CoverImg { background: rgb(244,244,246); color: rgb(140,140,150);"
                                 " border: 1px solid rgb(220,220,224); }"));
    // The worker has no parent, so that it can move to FThread. The finished-to-deleteLater
    // connection deletes it.
    FWorker = new QObject;
    FWorker->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    FThread.setObjectName(QStringLiteral("covers"));
    FThread.start(QThread::LowPriority);
}

TCoverPane::~TCoverPane()
{
    // No request started after this one is read; the one in hand ends first.
    FLatest->store(~quint64(0));
    // quit lets the request in progress finish. wait blocks until the thread ends, so no worker
    // code can run after the pane is gone.
    FThread.quit();
    FThread.wait();
}

void TCoverPane::ShowTrack(const TTrackItem *track)
{
    if (!track) {
        FShownKey.clear();
        setPixmap({});
        setText(QString());
        return;
    }
    const QString key = TCoverArt::AlbumKey(*track);
    FShownKey = key;
    if (FCache.contains(key)) {
        Present(key);
        return;
    }
    setPixmap({});
    setText(QString());
    // Each uncached show raises the generation. Example: selecting tracks of albums A, B and C in
    // quick succession queues requests 1, 2 and 3. When the worker reaches A and B, FLatest
    // already holds 3, so only C is read.
    const quint64 generation = ++FGeneration;
    FLatest->store(generation);
    ++FLoadCount;
    // The worker gets a copy of the track: the list may change meanwhile.
    QMetaObject::invokeMethod(FWorker, [this, art = FArt, latest = FLatest, generation, item = *track, key] {
        // A request the user has already moved past is not worth a read.
        if (latest->load() != generation)
            return;
        QImage cover = art->CoverOf(item).Image;
        if (!cover.isNull())
            cover = cover.scaled(kSide - 2, kSide - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (latest->load() == ~quint64(0))
            return; // the pane is going
        QMetaObject::invokeMethod(this, [this, key, cover] { Loaded(key, cover); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void TCoverPane::Loaded(const QString &albumKey, const QImage &cover)
{
    // A missing cover is cached too, as a null pixmap, so the album is not read again while it
    // stays in the cache. The cache owns the new pixmap and may evict the least recently used
    // album.
    FCache.insert(albumKey, new QPixmap(cover.isNull() ? QPixmap() : QPixmap::fromImage(cover)));
    // A result for an album the user has moved away from is cached but not shown.
    if (albumKey == FShownKey)
        Present(albumKey);
}

void TCoverPane::Present(const QString &albumKey)
{
    const QPixmap *cached = FCache.object(albumKey);
    // A missing cache entry and a null pixmap both end up as "No cover".
    const QPixmap cover = cached ? *cached : QPixmap();
    if (cover.isNull()) {
        setPixmap({});
        setText(kNoCover);
    } else {
        setText(QString());
        setPixmap(cover);
    }
    Q_EMIT CoverShown(albumKey);
}

} // namespace velmora
