/*
 * Thin RAII layer over libplist. Each TPlist owns at most one node and frees it in its destructor
 * or on move-assignment. Release hands ownership to a caller, typically so Set can give the node
 * to a dictionary. Getters look up a key only when the node is a dictionary and return
 * std::nullopt when the key is missing or has another type. Serialisers copy the library's
 * malloc'd buffer into a std::string and free it.
 */
#include "plist.h"

#include <cstdlib>

namespace velmora::sim {

TPlist::~TPlist()
{
    if (FNode)
        plist_free(FNode);
}

// The current node is freed before the other's is taken. The self-check keeps a node from being
// freed while it is still the one being assigned.
TPlist &TPlist::operator=(TPlist &&other) noexcept
{
    if (this != &other) {
        if (FNode)
            plist_free(FNode);
        FNode = other.FNode;
        other.FNode = nullptr;
    }
    return *this;
}

TPlist TPlist::Dict()
{
    return TPlist(plist_new_dict());
}

// plist_from_memory takes a 32-bit length, so larger inputs and empty input are refused up front.
// A failed parse leaves node null, so the result tests false.
TPlist TPlist::Parse(const char *data, size_t size)
{
    if (size == 0 || size > UINT32_MAX)
        return {};
    plist_t node = nullptr;
    plist_from_memory(data, static_cast<uint32_t>(size), &node);
    return TPlist(node);
}

// After this call the caller owns the node and must free it or hand it to a container.
plist_t TPlist::Release()
{
    plist_t node = FNode;
    FNode = nullptr;
    return node;
}

bool TPlist::IsDict() const
{
    return FNode && plist_get_node_type(FNode) == PLIST_DICT;
}

// The library's length is used instead of searching for a terminator. A null node or a failed
// conversion yields an empty string.
std::string TPlist::Xml() const
{
    char *text = nullptr;
    uint32_t length = 0;
    plist_to_xml(FNode, &text, &length);
    std::string result(text ? text : "", text ? length : 0);
    std::free(text);
    return result;
}

std::string TPlist::Binary() const
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(FNode, &bytes, &length);
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return result;
}

void TPlist::Set(const char *key, plist_t item)
{
    plist_dict_set_item(FNode, key, item);
}

void TPlist::SetString(const char *key, const std::string &value)
{
    Set(key, plist_new_string(value.c_str()));
}

void TPlist::SetUint(const char *key, uint64_t value)
{
    Set(key, plist_new_uint(value));
}

void TPlist::SetBool(const char *key, bool value)
{
    Set(key, plist_new_bool(value ? 1 : 0));
}

void TPlist::SetData(const char *key, const std::string &bytes)
{
    Set(key, plist_new_data(bytes.data(), bytes.size()));
}

plist_t TPlist::Item(const char *key) const
{
    // The returned node is borrowed from the dictionary. A caller who wants to keep it past this
    // object's life must copy it, as LockdownAnswer does with plist_copy.
    return IsDict() ? plist_dict_get_item(FNode, key) : nullptr;
}

std::optional<std::string> TPlist::String(const char *key) const
{
    return StringOf(Item(key));
}

// Only PLIST_UINT qualifies, so a string value such as "5" gives std::nullopt.
std::optional<uint64_t> TPlist::Uint(const char *key) const
{
    plist_t item = Item(key);
    if (!item || plist_get_node_type(item) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(item, &value);
    return value;
}

std::optional<std::string> TPlist::Data(const char *key) const
{
    return DataOf(Item(key));
}

std::optional<std::string> StringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char *text = nullptr;
    plist_get_string_val(node, &text);
    std::string result(text ? text : "");
    std::free(text);
    return result;
}

std::optional<std::string> DataOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    char *bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node, &bytes, &length);
    // Building from the length keeps zero bytes inside the data. Stopping at the first NUL would
    // cut keys and binary records short.
    std::string result(bytes ? bytes : "", bytes ? length : 0);
    std::free(bytes);
    return result;
}

} // namespace velmora::sim
