#pragma once

#include <QList>
#include <QImage>
#include <QString>

namespace velmora::fixtures {

// A second, independent writer of iPod databases: libgpod, used through its
// installed header as a black box, writes what real iPods of a named model
// hold, and reports the ids it gave.
struct TGpodTrack {
    QString Title, Artist, Album, Genre;
    QString IpodPath;   // colon form, :iPod_Control:Music:F00:X.mp3
    quint32 Size = 0;
    quint32 LengthMs = 0;
    int Rating = 0;     // 0..100 in steps of 20
    quint32 PlayCount = 0;
    quint32 Id = 0;     // set by the write
};

struct TGpodPlaylist {
    QString Name;
    bool Smart = false;
    QList<int> Tracks;          // indexes into the track list
    QList<quint32> MemberIds;   // as written, in order
};

// Creates an iPod of the model (e.g. "MA147") at mountPoint, named ipodName,
// with the tracks in the master playlist and the playlists after it. Fills
// Id and MemberIds. Returns an empty text or the reason it failed.
// With covers, track i gets covers[i] as its artwork (a null image: none),
// set by itdb_track_set_thumbnails from a PNG file, so libgpod writes the
// artwork database and thumbnail files of the model's own formats.
QString WriteGpodMusicDb(const QString &mountPoint, const QString &model, const QString &ipodName,
                         QList<TGpodTrack> &tracks, QList<TGpodPlaylist> &playlists,
                         const QList<QImage> &covers = {});

// libgpod's own reading of the covers of the iPod at mountPoint: per track in
// database order, the picture itdb_track_get_thumbnail decodes at its
// largest format (a null image for a track without one).
QList<QImage> ReadGpodCovers(const QString &mountPoint);

// Creates an iPod of the model at mountPoint holding the pictures (written
// as PNG files first, as a user's photos would be) in its Photo Database and
// thumbnail files, with one album of all of them besides the library.
// Returns an empty text or the reason it failed.
QString WriteGpodPhotoDb(const QString &mountPoint, const QString &model, const QList<QImage> &pictures);

} // namespace velmora::fixtures
