#pragma once

#include <QString>
#include <QStringList>

namespace velmora::test {

// Every file below folder (hidden ones too), relative to it, sorted: what a
// transfer left behind, partial files included.
QStringList FilesBelow(const QString &folder);

} // namespace velmora::test
