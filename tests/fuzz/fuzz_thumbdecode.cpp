// libFuzzer target: any bytes as a thumbnail block of each layout, and as a
// camera picture of each kind. No decoder may read past its block.
#include "photodb.h"
#include "thumbnail.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

using namespace velmora;

// The image readers and the painter want an application object; made once.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_thumbdecode";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    // The first bytes choose the decoder and the picture's shape; the rest
    // is the block. The 720 x 480 decoders are slow, so each input runs one.
    const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    const int decoder = data[2] % 8;
    const QByteArray block(reinterpret_cast<const char *>(data + 4), qsizetype(size - 4));
    TIpodPhotoDb db(nullptr, false);
    db.ExportFormat = {1024, int(block.size()) * ((data[3] & 8) ? 64 : 1), width, height, 1, false, {}};
    db.PreviewFormat = {1028, int(block.size()), width, height, 1, (data[3] & 1) != 0, {}};
    switch (decoder) {
    case 0: db.DecodeBitmapBlock(block, (data[3] & 2) != 0); break;
    case 1: TIpodPhotoDb::Decode16Bit(block, width, height, (data[3] & 4) != 0); break;
    case 2: db.DecodeSwappedBlock(block); break;
    case 3: TIpodPhotoDb::DecodeUyvyBlock(block); break;
    case 4: TIpodPhotoDb::DecodePlanarBlock(block); break;
    default: {
        TThumbnail thumbnail(width, height);
        thumbnail.LoadFromStream(block, decoder - 4); // JPEG, TIFF, PNG
        break;
    }
    }
    return 0;
}
