#pragma once

#include <QStringList>

namespace velmora::bench {

// The number after an option such as --files, or fallback.
inline int Arg(const QStringList &args, const QString &name, int fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace velmora::bench
