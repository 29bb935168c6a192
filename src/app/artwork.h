#pragma once

#include <QIcon>
#include <QPixmap>

namespace velmora::Artwork {

// Pictures of the main window and the product chooser, drawn in code so the
// program carries no image files.
QPixmap Banner(const QSize &size);
QPixmap ConnectTip();
QIcon ProductGlyph();
QIcon TransferGlyph();
QIcon MoreGlyph();
QIcon FindGlyph();
QPixmap MusicRowPicture();
QPixmap PhotoRowPicture();
QPixmap BackupRowPicture();

} // namespace velmora::Artwork
