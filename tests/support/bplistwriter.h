#pragma once

#include <QByteArray>
#include <QVariant>

namespace velmora::fixtures {

// Writes a binary property list ("bplist00") byte by byte: dictionaries
// (QVariantMap, keys in the map's order), arrays (QVariantList), strings
// (ASCII, else UTF-16), integers and booleans. Objects are not shared;
// enough for the lists a device keeps of its books and ringtones.
QByteArray BinaryPlist(const QVariant &root);

// The same list as XML, as Apple's tools write it.
QByteArray XmlPlist(const QVariant &root);

} // namespace velmora::fixtures
