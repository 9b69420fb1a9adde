#pragma once
// Wine's registry files (system.reg, user.reg) read into memory: the text
// format that Wine keeps each hive in, parsed the way Wine loads it. A parsed
// hive is immutable, so any number of threads may read it at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantelo::platform::reg {

// Value types as Windows numbers them.
inline constexpr std::uint32_t kTypeString = 1;        // REG_SZ
inline constexpr std::uint32_t kTypeExpandString = 2;  // REG_EXPAND_SZ

struct Value {
    std::string name;       // as stored; empty for the default value
    std::string upperName;  // for comparisons without regard to case
    std::uint32_t type = 0;
    // For the two string types: the text up to its first NUL, as UTF-8.
    // Empty for every other type, whose data is not kept.
    std::string text;
};

struct Key {
    std::string name;
    std::string upperName;
    std::vector<Value> values;
    // Subkeys in the order the registry lists them (by upper-case name).
    std::vector<std::unique_ptr<Key>> children;
    // Subkeys by upper-case name, values' places by upper-case name.
    std::unordered_map<std::string, Key*> byUpperName;
    std::unordered_map<std::string, std::size_t> valueIndex;

    Key() = default;
    Key(Key&&) = default;
    Key& operator=(Key&&) = default;
    ~Key();

    const Key* child(const std::string& upperName) const;
    const Value* value(const std::string& upperName) const;
};

struct Hive {
    Key root;
    std::uint64_t version = 0;  // unique to each parse of a file in this process; set by the cache
};

// Parses the text of a registry file. nullopt when the text is not one (it
// lacks the "WINE REGISTRY Version 2" first line). Lines that cannot be read
// are skipped as Wine skips them, so a damaged file yields what is readable.
std::optional<Hive> parseRegistryText(std::string_view text);

// How many registry files this process has parsed so far (the hive cache
// parses a file again only when it changed).
std::uint64_t parsedFileCount();

// Splits a key path at its backslashes, dropping empty parts.
std::vector<std::string_view> splitKeyPath(std::string_view path);

}  // namespace vantelo::platform::reg
