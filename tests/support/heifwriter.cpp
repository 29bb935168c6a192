/*
 * Encodes a picture as an HEVC-compressed HEIF file in memory with libheif, optionally with a
 * thumbnail of the given side and a trailing padding box. It returns an empty array if any libheif
 * step fails.
 */
#include "heifwriter.h"

#include <libheif/heif.h>

#include <cstring>

namespace velmora::fixtures {

namespace {
heif_error WriteToArray(heif_context *, const void *data, size_t size, void *userdata)
{
    // libheif hands the finished file to this callback, which collects the bytes into the
    // QByteArray passed as userdata.
    static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}
} // namespace

QByteArray HeicFile(const QImage &picture, int thumbnailSide, qint64 padBytes)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    QByteArray file;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return {};
    }
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_image *image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Rows are copied one at a time because the plane's stride may be wider than the w * 3 bytes
    // of a row.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(w) * 3);
    heif_image_handle *handle = nullptr;
    bool ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
    if (ok && thumbnailSide > 0) {
        heif_image_handle *thumb = nullptr;
        ok = heif_context_encode_thumbnail(context, image, handle, encoder, nullptr, thumbnailSide, &thumb).code
            == heif_error_Ok;
        if (thumb)
            heif_image_handle_release(thumb);
    }
    if (handle)
        heif_image_handle_release(handle);
    heif_writer writer{1, WriteToArray};
    if (ok)
        ok = heif_context_write(context, &writer, &file).code == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!ok)
        return {};
    // Padding is one free box of padBytes bytes in all: a 32-bit big-endian size, the type, then
    // zeros. So 16 gives 00 00 00 10, free and eight zero bytes, and any value below 8 adds
    // nothing.
    if (padBytes >= 8) {
        const quint32 size = quint32(padBytes);
        const char header[8] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size), 'f', 'r', 'e', 'e'};
        file.append(header, 8);
        file.append(QByteArray(padBytes - 8, '\0'));
    }
    return file;
}

} // namespace velmora::fixtures
