#pragma once

#include <QImage>
#include <QString>

namespace velmora::sample {

// Writes a folder that looks like a mounted iPod: iPod_Control with its
// iTunesDB, a few hundred small playable MP3 files in Music/F00..F19, a
// few videos, voice memos, playlists (one smart), titles in many scripts and
// names that file systems refuse. The same arguments give the same folder.
// compressed writes the iTunesCDB form; itlp writes the library as the
// SQLite set in "iTunes Library.itlp" instead, with no iTunesDB, as the later
// iPod nano models keep it. Returns an empty text or why it failed.
QString WriteSampleDevice(const QString &root, int trackCount, bool compressed = false, bool itlp = false);

// Writes the media folder of an iPhone as its file service shows it:
// iTunes_Control (music files and the compressed iTunesCDB, Ringtones.plist),
// Books (Books.plist binary, Purchases.plist as XML), Recordings, DCIM with
// camera pictures, Photos (synced pictures with their Photo Database) and
// PhotoData. Each part is one step in sampledevice.cpp, so further sources
// of newer devices are added as steps of their own. The same arguments give
// the same folder. With pictures above 0 the camera folders hold that many
// pictures of a phone-sized library named by PhotoData/Photos.sqlite (JPEG
// files with EXIF thumbnails, a few HEIC files, three large videos) instead
// of the five sample pictures. Returns an empty text or why it failed.
QString WriteSampleIphone(const QString &root, int trackCount = 40, int pictures = 0);

// The sample's six photos as they were drawn (720 x 480), and the 100 x 100
// previews written for them; index 0 to 5 in the order of the Photo
// Database.
QImage SamplePhoto(int index);
QImage SamplePhotoPreview(int index);

} // namespace velmora::sample
