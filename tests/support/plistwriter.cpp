/*
 * Builds Ringtones.plist and Books.plist fixtures with libplist from QVariant pairs, and converts
 * any property list to XML. Node maps one value to a plist node, and Dictionary wraps a pair list
 * in a dictionary in list order. Serialize turns a finished tree into binary or XML bytes and
 * frees it, so each public function builds its tree and hands it to Serialize once.
 */
#include "plistwriter.h"

#include <plist/plist.h>

namespace velmora::fixtures {

namespace {

plist_t Node(const QVariant &value)
{
    // Every integer type goes through toLongLong into an unsigned node, so -1 becomes 2^64 - 1;
    // doubles and all other types are written as their toString text.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(quint64(value.toLongLong()));
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

plist_t Dictionary(const TPlistPairs &pairs)
{
    plist_t dict = plist_new_dict();
    for (const auto &pair : pairs)
        plist_dict_set_item(dict, pair.first.toUtf8().constData(), Node(pair.second));
    return dict;
}

// Serializes and frees the tree.
QByteArray Serialize(plist_t root, bool binary)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &bytes, &length);
    else
        plist_to_xml(root, &bytes, &length);
    // The bytes are copied into the QByteArray before the libplist buffer is freed.
    QByteArray result(bytes, qsizetype(length));
    if (binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    plist_free(root);
    return result;
}

} // namespace

QByteArray RingtonesPlist(const QList<TRingtoneEntry> &ringtones, bool binary, const QString &listKey)
{
    plist_t list = plist_new_dict();
    for (const TRingtoneEntry &ringtone : ringtones)
        plist_dict_set_item(list, ringtone.FileName.toUtf8().constData(), Dictionary(ringtone.Properties));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Version", plist_new_uint(1));
    plist_dict_set_item(root, listKey.toUtf8().constData(), list);
    return Serialize(root, binary);
}

QByteArray BooksPlist(const QList<TPlistPairs> &books, bool binary, const QString &listKey)
{
    plist_t list = plist_new_array();
    for (const TPlistPairs &book : books)
        plist_array_append_item(list, Dictionary(book));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, listKey.toUtf8().constData(), list);
    plist_dict_set_item(root, "Sync Version", plist_new_uint(3));
    return Serialize(root, binary);
}

QByteArray PlistToXml(const QByteArray &plist)
{
    plist_t root = nullptr;
    // plist_from_memory accepts binary or XML input; root stays null when the bytes parse as
    // neither, which gives an empty result.
    plist_from_memory(plist.constData(), uint32_t(plist.size()), &root);
    if (!root)
        return {};
    return Serialize(root, false);
}

} // namespace velmora::fixtures
