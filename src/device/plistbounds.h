#pragma once

#include <QByteArray>

namespace velmora {

// A binary property list stores each object once and lets arrays and
// dictionaries refer to it any number of times; a reader that builds a tree
// (libplist, and the XML written from it) makes a copy per reference. A few
// kilobytes that nest such references can so stand for gigabytes. This
// estimates, without building anything, the memory the expanded tree takes:
// true when it stays in step with the file (a fixed factor of its size),
// false when it would not, or when references form a loop. Bytes that are
// not a well-formed binary list give true: the parser itself refuses them.
bool BinaryPlistExpandsWithinBounds(const QByteArray &bytes);

} // namespace velmora
