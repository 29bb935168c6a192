/*
 * Writes a minimal MP3 in memory: an optional ID3v2.3 tag built from UTF-16 text frames, then
 * repeated copies of one silent audio frame. SilentMp3 calls TextFrame for each non-empty field
 * and SyncSafe for the tag size.
 */
#include "mp3writer.h"

#include <QtEndian>

namespace velmora::fixtures {

namespace {
// A text frame: encoding 1 (UTF-16 with byte order mark), then the text.
QByteArray TextFrame(const char *id, const QString &text)
{
    // Example: "Hi" gives a 7-byte body (encoding byte, two-byte order mark, two code units), so
    // the whole frame is 17 bytes. No terminating null is written.
    QByteArray body;
    body.append('\x01');
    body.append("\xFF\xFE", 2);
    for (QChar c : text) {
        body.append(char(c.unicode() & 0xFF));
        body.append(char(c.unicode() >> 8));
    }
    QByteArray frame(id, 4);
    char size[4];
    // ID3v2.3 frame sizes are plain big-endian; only the tag size uses the 7-bit form.
    qToBigEndian<quint32>(quint32(body.size()), size);
    frame.append(size, 4);
    frame.append("\0\0", 2); // flags
    return frame + body;
}

// Tag sizes are stored as four 7-bit groups.
QByteArray SyncSafe(quint32 value)
{
    QByteArray bytes(4, '\0');
    // Example: 300 becomes 00 00 02 2C. Bits above the lowest 28 are dropped.
    for (int i = 3; i >= 0; --i) {
        bytes[i] = char(value & 0x7F);
        value >>= 7;
    }
    return bytes;
}
} // namespace

QByteArray SilentMp3(int frames, const QString &title, const QString &artist, const QString &album)
{
    QByteArray frameData;
    if (!title.isEmpty())
        frameData += TextFrame("TIT2", title);
    if (!artist.isEmpty())
        frameData += TextFrame("TPE1", artist);
    if (!album.isEmpty())
        frameData += TextFrame("TALB", album);
    QByteArray file;
    // With no title, artist or album the file has no tag and starts with the first audio frame.
    if (!frameData.isEmpty())
        file = QByteArray("ID3\x03\x00\x00", 6) + SyncSafe(quint32(frameData.size())) + frameData;

    // One 417-byte frame, a 4-byte header followed by zeros, copied frames times. Zero or negative
    // frames leaves only the tag.
    QByteArray frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x44);
    file.reserve(file.size() + frame.size() * frames);
    for (int i = 0; i < frames; ++i)
        file += frame;
    return file;
}

} // namespace velmora::fixtures
