// The registry of the Wine prefix: system.reg holds HKEY_LOCAL_MACHINE,
// user.reg HKEY_CURRENT_USER. The files are only read. Each parsed file is
// kept until its identity, modification time or size changes, so every open
// sees the registry as it is now without parsing it again; an open key holds
// on to the version it was opened in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/text_case.h"
#include "platform/linux/reg_file.h"
#include "platform/linux/wine_prefix.h"
#include "platform/registry.h"

namespace vantelo::platform {

namespace {

// Larger files are not taken for registry files (a real one is a few MiB).
constexpr off_t kMaxFileSize = 256 * 1024 * 1024;

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    off_t size = -1;

    bool operator==(const FileIdentity&) const = default;
};

struct HiveCache {
    std::mutex mu;  // held while the file is checked and, when it changed, parsed
    std::filesystem::path path;
    FileIdentity identity;
    bool valid = false;
    std::shared_ptr<const reg::Hive> hive;  // nullptr: the file is not a registry file
};

HiveCache& cacheFor(RegistryHive hive) {
    static HiveCache machine;
    static HiveCache user;
    return hive == RegistryHive::LocalMachine ? machine : user;
}

std::atomic<std::uint64_t> parses{0};

std::shared_ptr<const reg::Hive> readHive(int fd, off_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const auto n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    const auto n = parses.fetch_add(1, std::memory_order_relaxed) + 1;
    auto parsed = reg::parseRegistryText(text);
    if (!parsed) return nullptr;
    parsed->version = n;
    return std::make_shared<const reg::Hive>(std::move(*parsed));
}

// The parsed registry file of `which` as it is now, or nullptr.
std::shared_ptr<const reg::Hive> currentHive(RegistryHive which) {
    const auto prefix = winePrefixDir();
    if (!prefix) return nullptr;
    const auto path = *prefix / (which == RegistryHive::LocalMachine ? "system.reg" : "user.reg");

    HiveCache& cache = cacheFor(which);
    std::lock_guard lock(cache.mu);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        return nullptr;
    }
    const FileIdentity id{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
    if (cache.valid && cache.path == path && cache.identity == id) {
        ::close(fd);
        return cache.hive;
    }
    auto hive = readHive(fd, st.st_size);
    ::close(fd);
    cache.path = path;
    cache.identity = id;
    cache.valid = true;
    cache.hive = hive;
    return hive;
}

Error notFound() { return Error("registry key not found", ErrorKind::NotFound); }

// The parsed key of an open key. The handle shares ownership of the parsed
// file, so the file's version stays alive while the key is open.
const reg::Key* keyOf(const RegistryKey& key) { return static_cast<const reg::Key*>(key.handle()); }

// Upper-case names, for lookups; one buffer per thread saves an allocation per call.
const std::string& upperName(std::string_view name) {
    thread_local std::string buffer;
    upperTextInto(name, buffer);
    return buffer;
}

Result<RegistryKey> openBelow(const std::shared_ptr<const void>& owner, const reg::Key* start, std::string_view path,
                              RegistryAccess access, std::uint64_t version) {
    const reg::Key* key = start;
    if (path.find('\\') == std::string_view::npos) {  // one name: the common case
        if (!path.empty()) key = key->child(upperName(path));
    } else {
        for (auto part : reg::splitKeyPath(path)) {
            key = key->child(upperName(part));
            if (key == nullptr) break;
        }
    }
    if (key == nullptr) return notFound();
    return RegistryKey(std::shared_ptr<const void>(owner, key), access, version);
}

}  // namespace

namespace reg {
std::uint64_t parsedFileCount() { return parses.load(std::memory_order_relaxed); }
}  // namespace reg

Result<RegistryKey> openRegistryKey(RegistryHive hive, std::string_view path, RegistryAccess access) {
    auto parsed = currentHive(hive);
    if (!parsed) return notFound();
    const reg::Key* root = &parsed->root;
    const auto version = parsed->version;
    return openBelow(std::static_pointer_cast<const void>(parsed), root, path, access, version);
}

Result<RegistryKey> openRegistryKey(const RegistryKey& parent, std::string_view path, RegistryAccess access) {
    if (!parent.isOpen()) return Error("registry key is not open");
    return openBelow(parent.sharedHandle(), keyOf(parent), path, access, parent.contentVersion());
}

Result<std::vector<std::string>> registrySubKeyNames(const RegistryKey& key) {
    if (!key.isOpen()) return Error("registry key is not open");
    if (key.access() != RegistryAccess::EnumerateSubKeys) return Error("access denied");
    const reg::Key* k = keyOf(key);
    std::vector<std::string> names;
    names.reserve(k->children.size());
    for (const auto& child : k->children) names.push_back(child->name);
    return names;
}

Result<std::string> registryStringValue(const RegistryKey& key, std::string_view name) {
    if (!key.isOpen()) return Error("registry key is not open");
    if (key.access() != RegistryAccess::QueryValues) return Error("access denied");
    const reg::Value* v = keyOf(key)->value(upperName(name));
    if (v == nullptr) return Error("registry value not found", ErrorKind::NotFound);
    if (v->type != reg::kTypeString && v->type != reg::kTypeExpandString) return Error("registry value is not a string");
    return v->text;
}

std::uint64_t registryContentVersion(const RegistryKey& key) { return key.isOpen() ? key.contentVersion() : 0; }

void closeRegistryKey(RegistryKey& key) { key.reset(); }

}  // namespace vantelo::platform
