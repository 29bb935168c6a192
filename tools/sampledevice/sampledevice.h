#pragma once

#include <QString>

namespace velmora::sample {

// Writes a folder that looks like a mounted iPod: iPod_Control with its
// iTunesDB, a few hundred small playable MP3 files in Music/F00..F19, a
// few videos, voice memos, playlists (one smart), titles in many scripts and
// names that file systems refuse. The same arguments give the same folder.
// compressed writes the iTunesCDB form. Returns an empty text or why it failed.
QString WriteSampleDevice(const QString &root, int trackCount, bool compressed = false);

} // namespace velmora::sample
