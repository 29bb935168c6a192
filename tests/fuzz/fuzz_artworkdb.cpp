// libFuzzer target: any bytes as an iPod's artwork database. The reader must
// end, stay inside the buffer, keep only covers it can name a file for, and
// decode any block of the size it recorded without reading past it.
#include "artworkdb.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    TArtworkDb db;
    db.Parse(file);
    static const QRegularExpression name(QStringLiteral("^F[0-9]+_[0-9]+\\.ithmb$"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const TArtworkEntry &entry : db.Entries) {
        if (!name.match(entry.Largest.FileName).hasMatch() || entry.Largest.Size == 0)
            std::abort();
        if (db.Find(entry.ImageId, 0) == nullptr)
            std::abort();
        // The block a damaged record describes, filled from the input itself.
        if (entry.Largest.Size <= 4u * 1024 * 1024) {
            QByteArray block(qsizetype(entry.Largest.Size), '\x5a');
            block.replace(0, std::min(block.size(), file.size()), file.left(block.size()));
            const QImage cover = TArtworkDb::DecodeThumb(entry.Largest, block);
            if (!cover.isNull() && (cover.width() > entry.Largest.Width || cover.height() > entry.Largest.Height))
                std::abort();
        }
    }
    return 0;
}
