#pragma once

#include "artworkdb.h"
#include "blockfile.h"
#include "embeddedcover.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

namespace velmora {

class TIpodDevice;
class TIpodMusicDb;
struct TTrackItem;

// A track's cover as the program shows and saves it.
struct TCover {
    QImage Image;
    QByteArray Jpeg;    // the embedded JPEG file, when the cover came from a tag
    bool IsNull() const { return Image.isNull(); }
    qint64 Area() const { return qint64(Image.width()) * Image.height(); }
};

// The covers of a device's tracks: the device's artwork database first
// (classic iPods), else the largest picture embedded in the track's file.
// One object serves the browser's cover pane and the transfer; its calls
// may come from any thread, one at a time.
class TCoverArt {
public:
    explicit TCoverArt(TIpodDevice *device);
    TCoverArt(const TCoverArt &) = delete;
    TCoverArt &operator=(const TCoverArt &) = delete;

    // The track's cover; damaged tells that the device named a cover for it
    // that could not be read (the embedded picture is then tried).
    TCover CoverOf(const TTrackItem &track, bool *damaged = nullptr);
    // Tracks that share this text share their album folder and their cover.
    static QString AlbumKey(const TTrackItem &track);

    // After an export under a scheme with album folders: every album folder
    // the export wrote to gets "cover.jpg", the largest cover of its
    // tracks (the embedded JPEG file unchanged, else encoded at quality 90).
    // A "cover.jpg" already there with other bytes is kept. Missing or
    // damaged artwork never fails the export: at most one log line per
    // album. Returns the number of album folders that hold our cover now.
    int SaveAlbumCovers(TIpodMusicDb &library);
    // The file name the covers are saved under.
    static const QString kCoverFileName;

private:
    // The artwork database, read once on first use; none on devices without
    // one (iOS devices, iPods without covers).
    void LoadDatabase();
    // A block of an artwork thumbnail file of the device.
    bool ReadBlock(const QString &fileName, quint32 offset, quint32 size, QByteArray &block);
    QString LocalTrackFile(const TTrackItem &track) const;
    // With FLock held: an artwork entry's picture decoded (null when its
    // block is unreadable); the embedded picture of a track's file, undecoded.
    TCover ArtworkCover(const TArtworkEntry &entry);
    TEmbeddedCover EmbeddedCoverOf(const TTrackItem &track) const;
    // The cover an album folder gets: the largest of its tracks' covers;
    // an embedded JPEG comes back as its bytes only (no image). damaged
    // tells that some named cover could not be read.
    TCover AlbumCover(const TIpodMusicDb &library, const std::vector<int> &tracks, bool &damaged);

    TIpodDevice *FDevice = nullptr;
    QMutex FLock;
    bool FLoaded = false;
    TArtworkDb FDb;
    TBlockFile FFile; // the artwork thumbnail file of the last read, kept open
    QHash<QString, QString> FLocalFiles; // thumbnail file name -> local path ("" missing)
};

} // namespace velmora
