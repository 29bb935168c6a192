#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::fixtures {

// A playable MP3 file: an ID3v2.3 tag with title, artist and album (when
// given) and then frames of silence (MPEG-1 Layer III, 128 kbit/s, 44.1 kHz,
// about 26 ms each). Players and music servers read the tags from it.
QByteArray SilentMp3(int frames, const QString &title = {}, const QString &artist = {}, const QString &album = {});

} // namespace velmora::fixtures
