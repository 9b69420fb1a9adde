#pragma once
// Read-only access to the Windows registry, shaped after the four calls the
// launcher makes: open a key (for reading values or for listing subkeys), list
// its subkeys, read a string value, close it. Key and value names are compared
// without regard to letter case; paths use backslashes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vantelo::platform {

enum class RegistryHive {
    LocalMachine,  // HKEY_LOCAL_MACHINE, the 32-bit "SOFTWARE\WOW6432Node" branch included
    CurrentUser,   // HKEY_CURRENT_USER
};

enum class RegistryAccess {
    QueryValues,     // read values (KEY_QUERY_VALUE)
    EnumerateSubKeys,  // list subkeys (KEY_ENUMERATE_SUB_KEYS)
};

// An open key. Move-only; closes itself when destroyed, so it is released on
// every way out. Safe to use from the thread that holds it; different keys may
// be used on different threads at once.
class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&&) noexcept = default;
    RegistryKey& operator=(RegistryKey&&) noexcept = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() = default;

    bool isOpen() const { return impl_ != nullptr; }

    struct Impl;
    explicit RegistryKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl* impl() const { return impl_.get(); }
    void reset() { impl_.reset(); }

private:
    std::shared_ptr<const Impl> impl_;
};

// Opens `path` below the root of `hive` (RegOpenKeyExW). A missing key fails
// with ErrorKind::NotFound.
Result<RegistryKey> openRegistryKey(RegistryHive hive, std::string_view path, RegistryAccess access);
// Opens `path` below an open key, which need not have been opened for listing.
Result<RegistryKey> openRegistryKey(const RegistryKey& parent, std::string_view path, RegistryAccess access);

// The names of the key's direct subkeys, in the registry's order (RegEnumKeyExW
// from index 0 until there are no more). Needs EnumerateSubKeys access.
Result<std::vector<std::string>> registrySubKeyNames(const RegistryKey& key);

// A string value (REG_SZ or REG_EXPAND_SZ, the latter not expanded) as stored,
// up to its first NUL character (RegQueryValueExW). An empty name reads the
// key's default value. A missing value fails with ErrorKind::NotFound, a value
// of another type with ErrorKind::Other. Needs QueryValues access.
Result<std::string> registryStringValue(const RegistryKey& key, std::string_view name);

// Closes the key (RegCloseKey); harmless on a closed key.
void closeRegistryKey(RegistryKey& key);

}  // namespace vantelo::platform
