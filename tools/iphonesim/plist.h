#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::sim {

// Owns one libplist node (usually a dictionary) and frees it with the
// object. The simulated device reads and writes its protocol messages
// through it.
class TPlist {
public:
    TPlist() = default;
    explicit TPlist(plist_t node) : FNode(node) {}
    ~TPlist();
    TPlist(TPlist &&other) noexcept : FNode(other.FNode) { other.FNode = nullptr; }
    TPlist &operator=(TPlist &&other) noexcept;
    TPlist(const TPlist &) = delete;
    TPlist &operator=(const TPlist &) = delete;

    static TPlist Dict();
    // XML or binary property list; an empty object when neither parses.
    static TPlist Parse(const char *data, size_t size);

    explicit operator bool() const { return FNode != nullptr; }
    plist_t Node() const { return FNode; }
    plist_t Release();
    bool IsDict() const;

    std::string Xml() const;
    std::string Binary() const;

    // Dictionary access; the dictionary takes ownership of `item`.
    void Set(const char *key, plist_t item);
    void SetString(const char *key, const std::string &value);
    void SetUint(const char *key, uint64_t value);
    void SetBool(const char *key, bool value);
    void SetData(const char *key, const std::string &bytes);

    plist_t Item(const char *key) const;
    std::optional<std::string> String(const char *key) const;
    std::optional<uint64_t> Uint(const char *key) const;
    std::optional<std::string> Data(const char *key) const;

private:
    plist_t FNode = nullptr;
};

// Reads values out of nodes that the TPlist does not own.
std::optional<std::string> StringOf(plist_t node);
std::optional<std::string> DataOf(plist_t node);

} // namespace velmora::sim
