#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace velmora {

// A picture stored inside a track's file.
struct TEmbeddedCover {
    QByteArray Bytes;   // the picture file as stored in the tag
    bool IsJpeg = false;
    QSize Size;         // pixels, read from the picture's header
    bool IsNull() const { return Bytes.isEmpty(); }
};

// The largest picture embedded in the tags of a local audio file: ID3v2
// APIC frames (MP3), MP4 "covr" items (M4A, M4B, M4V, MP4), FLAC picture
// blocks and Vorbis/Opus comment pictures. Only the tags are read, never
// the audio. A null cover when there is none or the file is unreadable.
TEmbeddedCover ReadEmbeddedCover(const QString &localFile);

} // namespace velmora
