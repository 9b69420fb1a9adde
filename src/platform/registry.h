#pragma once
// Read-only access to the Windows registry, shaped after the four calls the
// launcher makes: open a key (for reading values or for listing subkeys), list
// its subkeys, read a string value, close it. Key and value names are compared
// without regard to letter case; paths use backslashes.
#include <cstdint>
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

    bool isOpen() const { return handle_ != nullptr; }

    // For the platform's implementation: what it keeps for an open key.
    RegistryKey(std::shared_ptr<const void> handle, RegistryAccess access, std::uint64_t contentVersion = 0)
        : handle_(std::move(handle)), access_(access), contentVersion_(contentVersion) {}
    const void* handle() const { return handle_.get(); }
    const std::shared_ptr<const void>& sharedHandle() const { return handle_; }
    RegistryAccess access() const { return access_; }
    std::uint64_t contentVersion() const { return contentVersion_; }
    void reset() { handle_.reset(); }

private:
    std::shared_ptr<const void> handle_;
    RegistryAccess access_ = RegistryAccess::QueryValues;
    std::uint64_t contentVersion_ = 0;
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

// Identifies the registry content that the key was opened in: keys with the
// same non-zero number see exactly the same subkeys and values below them, so
// what a caller derived from one may be reused for the other. 0 when the
// platform cannot tell; then nothing may be reused.
std::uint64_t registryContentVersion(const RegistryKey& key);

// Closes the key (RegCloseKey); harmless on a closed key.
void closeRegistryKey(RegistryKey& key);

}  // namespace vantelo::platform
