/*
 * Builds and reads device music and photo databases through libgpod, for tests to compare against.
 * The music writer writes a SysInfo file, lets libgpod create an empty database and parses it
 * back. It then adds the tracks to the master playlist, adds the playlists, writes, and copies
 * back the ids libgpod assigned. Covers and photos pass through temporary PNG files under the
 * mount point, removed after the write. ReadGpodCovers parses such a database and decodes each
 * track's thumbnail into a QImage.
 */
#include "gpodwriter.h"

#include <QDir>
#include <QFile>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gpod/itdb.h>

#include <memory>

namespace velmora::fixtures {

namespace {
// Gives each libgpod string field its own glib-allocated copy of the UTF-8 text.
gchar *Dup(const QString &text)
{
    return g_strdup(text.toUtf8().constData());
}

// Lets unique_ptr free the parsed database on every return, early ones included.
struct TDbDeleter {
    void operator()(Itdb_iTunesDB *db) const { itdb_free(db); }
};
} // namespace

QString WriteGpodMusicDb(const QString &mountPoint, const QString &model, const QString &ipodName,
                         QList<TGpodTrack> &tracks, QList<TGpodPlaylist> &playlists,
                         const QList<QImage> &covers)
{
    const QByteArray mount = QFile::encodeName(mountPoint);
    // Models from the classic on sign their database with the unit's
    // FireWire id, which libgpod reads from the SysInfo file.
    QDir().mkpath(mountPoint + QStringLiteral("/iPod_Control/Device"));
    QFile sysInfo(mountPoint + QStringLiteral("/iPod_Control/Device/SysInfo"));
    if (sysInfo.open(QIODevice::WriteOnly))
        sysInfo.write("ModelNumStr: " + model.toUtf8() + "\nFirewireGuid: 0x000A2700138F2B54\n");
    sysInfo.close();
    GError *error = nullptr;
    // A failure may leave error null, so each error path falls back to a fixed text.
    if (!itdb_init_ipod(mount.constData(), model.toUtf8().constData(), ipodName.toUtf8().constData(), &error)) {
        const QString reason = QString::fromUtf8(error ? error->message : "itdb_init_ipod failed");
        g_clear_error(&error);
        return reason;
    }
    // The database is parsed back from disk after creation, so tracks are added to what libgpod
    // itself wrote.
    std::unique_ptr<Itdb_iTunesDB, TDbDeleter> db(itdb_parse(mount.constData(), &error));
    if (!db) {
        const QString reason = QString::fromUtf8(error ? error->message : "itdb_parse failed");
        g_clear_error(&error);
        return reason;
    }

    Itdb_Playlist *master = itdb_playlist_mpl(db.get());
    QList<Itdb_Track *> written;
    for (const TGpodTrack &track : tracks) {
        Itdb_Track *t = itdb_track_new();
        t->title = Dup(track.Title);
        t->artist = Dup(track.Artist);
        t->album = Dup(track.Album);
        t->genre = Dup(track.Genre);
        t->ipod_path = Dup(track.IpodPath);
        t->filetype = g_strdup("MPEG audio file");
        t->size = track.Size;
        t->tracklen = gint32(track.LengthMs);
        t->rating = guint32(track.Rating);
        t->playcount = track.PlayCount;
        t->transferred = TRUE;
        itdb_track_add(db.get(), t, -1);
        itdb_playlist_add_track(master, t, -1);
        // Each pass appends exactly one track, so this is the track's position and picks
        // covers[index]; tracks beyond the end of covers get no artwork.
        const int index = int(written.size());
        if (index < covers.size() && !covers[index].isNull()) {
            const QString file = mountPoint + QStringLiteral("/cover%1.png").arg(index);
            covers[index].save(file, "PNG");
            if (!itdb_track_set_thumbnails(t, QFile::encodeName(file).constData()))
                return QStringLiteral("itdb_track_set_thumbnails failed");
        }
        written << t;
    }
    QList<Itdb_Playlist *> lists;
    for (const TGpodPlaylist &playlist : playlists) {
        Itdb_Playlist *p = itdb_playlist_new(playlist.Name.toUtf8().constData(), playlist.Smart);
        itdb_playlist_add(db.get(), p, -1);
        // Playlist entries are indexes into tracks and must be in range, as at() requires.
        for (int index : playlist.Tracks)
            itdb_playlist_add_track(p, written.at(index), -1);
        lists << p;
    }
    const bool ok = itdb_write(db.get(), &error);
    // libgpod reads the picture files when it writes, not when they are set.
    for (int i = 0; i < covers.size(); ++i)
        QFile::remove(mountPoint + QStringLiteral("/cover%1.png").arg(i));
    if (!ok) {
        const QString reason = QString::fromUtf8(error ? error->message : "itdb_write failed");
        g_clear_error(&error);
        return reason;
    }
    // Ids are read only after a successful write, since the write is what assigns them.
    for (int i = 0; i < tracks.size(); ++i)
        tracks[i].Id = written[i]->id;
    for (int i = 0; i < playlists.size(); ++i) {
        playlists[i].MemberIds.clear();
        // MemberIds follow the playlist's member list as libgpod holds it after the write.
        for (GList *member = lists[i]->members; member; member = member->next)
            playlists[i].MemberIds << static_cast<Itdb_Track *>(member->data)->id;
    }
    return {};
}

QList<QImage> ReadGpodCovers(const QString &mountPoint)
{
    QList<QImage> covers;
    GError *error = nullptr;
    // A database that does not parse yields an empty list; otherwise there is one entry per track,
    // in the database's track order.
    std::unique_ptr<Itdb_iTunesDB, TDbDeleter> db(itdb_parse(QFile::encodeName(mountPoint).constData(), &error));
    g_clear_error(&error);
    if (!db)
        return covers;
    for (GList *node = db->tracks; node; node = node->next) {
        auto *track = static_cast<Itdb_Track *>(node->data);
        auto *pixbuf = static_cast<GdkPixbuf *>(itdb_track_get_thumbnail(track, -1, -1));
        if (!pixbuf) {
            covers << QImage();
            continue;
        }
        const QImage::Format format = gdk_pixbuf_get_has_alpha(pixbuf) ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
        // The view wraps the pixbuf's pixels without copying; convertToFormat makes the
        // independent copy, which has to happen before the pixbuf is unreferenced.
        const QImage view(gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                          gdk_pixbuf_get_rowstride(pixbuf), format);
        covers << view.convertToFormat(QImage::Format_RGB32);
        g_object_unref(pixbuf);
    }
    return covers;
}

QString WriteGpodPhotoDb(const QString &mountPoint, const QString &model, const QList<QImage> &pictures)
{
    QDir().mkpath(mountPoint + QStringLiteral("/iPod_Control/Device"));
    QDir().mkpath(mountPoint + QStringLiteral("/iPod_Control/iTunes"));
    QFile sysInfo(mountPoint + QStringLiteral("/iPod_Control/Device/SysInfo"));
    if (sysInfo.open(QIODevice::WriteOnly))
        sysInfo.write("ModelNumStr: " + model.toUtf8() + "\nFirewireGuid: 0x000A2700138F2B54\n");
    sysInfo.close();
    const QByteArray mount = QFile::encodeName(mountPoint);
    Itdb_PhotoDB *db = itdb_photodb_create(mount.constData());
    if (!db)
        return QStringLiteral("itdb_photodb_create failed");
    QString failure;
    Itdb_PhotoAlbum *album = itdb_photodb_photoalbum_create(db, "Holidays", -1);
    // The loop stops at the first picture libgpod rejects; its message becomes the result and the
    // database is then not written.
    for (int i = 0; i < pictures.size() && failure.isEmpty(); ++i) {
        const QString file = mountPoint + QStringLiteral("/source%1.png").arg(i);
        pictures[i].save(file, "PNG");
        GError *error = nullptr;
        Itdb_Artwork *artwork = itdb_photodb_add_photo(db, QFile::encodeName(file).constData(), -1, 0, &error);
        if (!artwork) {
            failure = QString::fromUtf8(error ? error->message : "itdb_photodb_add_photo failed");
            g_clear_error(&error);
            break;
        }
        itdb_photodb_photoalbum_add_photo(db, album, artwork, -1);
    }
    if (failure.isEmpty()) {
        GError *error = nullptr;
        if (!itdb_photodb_write(db, &error)) {
            failure = QString::fromUtf8(error ? error->message : "itdb_photodb_write failed");
            g_clear_error(&error);
        }
    }
    // The photo database is freed on every path that reached creation, whether it failed or not.
    itdb_photodb_free(db);
    // libgpod reads the picture files when it writes, not when they are added.
    for (int i = 0; i < pictures.size(); ++i)
        QFile::remove(mountPoint + QStringLiteral("/source%1.png").arg(i));
    return failure;
}

} // namespace velmora::fixtures
