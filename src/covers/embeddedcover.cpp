// Covers stored in the tags of audio files, read through TagLib.
#include "embeddedcover.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

namespace velmora {

namespace {

// Pictures above this are no cover a tag should carry; they are skipped
// rather than decoded.
constexpr qsizetype kMaxPictureBytes = 32 * 1024 * 1024;

// Keeps in best the picture with the most pixels. Dimensions come from the picture's header
// through QImageReader, so no picture is decoded here.
void Consider(TEmbeddedCover &best, const TagLib::ByteVector &data)
{
    // Empty or oversized data is rejected before it is copied.
    if (data.isEmpty() || qsizetype(data.size()) > kMaxPictureBytes)
        return;
    // The bytes are copied out of TagLib's vector so that they outlive the tag object and can be
    // moved into best.
    QByteArray bytes(data.data(), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The size is invalid when no image plugin recognises the data or its header gives no size.
    if (!size.isValid())
        return; // not a picture the program can show
    // A tie keeps the earlier picture. With 500×500 kept (250000 px), a 600×400 candidate (240000
    // px) is skipped.
    if (!best.IsNull() && qint64(size.width()) * size.height() <= qint64(best.Size.width()) * best.Size.height())
        return;
    // Records whether the stored bytes are a JPEG file, so a caller can save them unchanged
    // instead of re-encoding.
    best.IsJpeg = reader.format() == "jpeg";
    best.Size = size;
    best.Bytes = std::move(bytes);
}

void ConsiderXiph(TEmbeddedCover &best, TagLib::Ogg::XiphComment *tag)
{
    if (!tag)
        return;
    // Pictures kept in Vorbis comments (Ogg, Opus, or the comment block of a FLAC file); a null
    // tag contributes nothing.
    for (TagLib::FLAC::Picture *picture : tag->pictureList())
        Consider(best, picture->data());
}

} // namespace

// The format is chosen only by the lowercased extension; any other extension returns a null cover
// without opening the file.
TEmbeddedCover ReadEmbeddedCover(const QString &localFile)
{
    TEmbeddedCover best;
    const QFileInfo info(localFile);
    if (!info.isFile())
        return best;
    // TagLib takes a char path, so the name is converted to the local file-system encoding.
    const QByteArray name = QFile::encodeName(localFile);
    const QString extension = info.suffix().toLower();
    // Properties (the audio's length, bit rate) would read audio frames;
    // only the tags are wanted.
    constexpr bool kNoAudio = false;
    try {
        if (extension == QLatin1String("mp3")) {
            TagLib::MPEG::File file(name.constData(), kNoAudio);
            if (file.isValid() && file.hasID3v2Tag())
                for (TagLib::ID3v2::Frame *frame : file.ID3v2Tag()->frameList("APIC"))
                    if (auto *picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(frame))
                        Consider(best, picture->picture());
        } else if (extension == QLatin1String("m4a") || extension == QLatin1String("m4b")
                   || extension == QLatin1String("m4v") || extension == QLatin1String("mp4")
                   || extension == QLatin1String("m4p")) {
            TagLib::MP4::File file(name.constData(), kNoAudio);
            if (file.isValid() && file.tag() && file.tag()->contains("covr"))
                for (const TagLib::MP4::CoverArt &art : file.tag()->item("covr").toCoverArtList())
                    Consider(best, art.data());
        } else if (extension == QLatin1String("flac")) {
            TagLib::FLAC::File file(name.constData(), kNoAudio);
            if (file.isValid()) {
                // FLAC can carry pictures both as native picture blocks and inside its Vorbis
                // comment; both are weighed, and xiphComment(false) does not create a comment when
                // none exists.
                for (TagLib::FLAC::Picture *picture : file.pictureList())
                    Consider(best, picture->data());
                ConsiderXiph(best, file.xiphComment(false));
            }
        } else if (extension == QLatin1String("ogg") || extension == QLatin1String("oga")) {
            TagLib::Ogg::Vorbis::File file(name.constData(), kNoAudio);
            if (file.isValid())
                ConsiderXiph(best, file.tag());
        } else if (extension == QLatin1String("opus")) {
            TagLib::Ogg::Opus::File file(name.constData(), kNoAudio);
            if (file.isValid())
                ConsiderXiph(best, file.tag());
        }
    } catch (const std::exception &) {
        // Any picture found before the exception is discarded.
        return {}; // a tag TagLib cannot read has no cover for us
    }
    return best;
}

} // namespace velmora
