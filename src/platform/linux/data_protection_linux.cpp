// Token protection on Linux: AES-256-GCM under a key derived from a per-user
// secret file (kept outside the state folder, mode 0600) and the machine id, so
// sealed bytes copied to another user or machine do not open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data_protection.h"

namespace vantelo::platform {
namespace {

// Sealed layout: this format byte, a 12-byte random nonce, the ciphertext (as long as the plain
// text) and the 16-byte GCM tag; 10 plain bytes seal to 1 + 12 + 10 + 16 = 39 bytes.
constexpr unsigned char kFormat = 1;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kSecretLen = 32;
// Authenticated with every seal but never stored, so bytes sealed under a different associated
// string fail to open.
constexpr std::string_view kAssociated = "vantelo user data";

// The key file lives under $XDG_DATA_HOME, else under $HOME/.local/share; the path is empty when
// neither variable is set and non-empty, and deriveKey reports that as an error.
std::filesystem::path secretPath() {
    std::filesystem::path base;
    if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && *d != '\0') {
        base = d;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
        base = std::filesystem::path(h) / ".local" / "share";
    } else {
        return {};
    }
    return base / "Korvan" / "vantelo" / "user.key";
}

// Returns the first non-empty first line of either machine-id file, else the host name;
// gethostname gets one byte less than the buffer, so the zeroed last byte keeps the name
// terminated.
std::string machineId() {
    for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(p);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

Result<std::string> readSecret(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error("reading key: " + std::string(std::strerror(errno)));
    std::string secret(kSecretLen, '\0');
    const ssize_t n = read(fd, secret.data(), secret.size());
    close(fd);
    // Anything other than exactly 32 bytes from this one read counts as damaged, including an
    // empty file.
    if (n != static_cast<ssize_t>(kSecretLen)) return Error("reading key: key file is damaged");
    return secret;
}

Result<std::string> createSecret(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error("creating key folder: " + ec.message());
    // Only the last folder of the path is narrowed to 0700, and a failing chmod is not reported.
    chmod(path.parent_path().c_str(), 0700);
    std::string secret(kSecretLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(kSecretLen)) != 1) {
        return Error("creating key: no random bytes");
    }
    // Written under a temporary name and linked into place, so that two processes
    // racing here agree on one key: the loser reads the winner's.
    const std::filesystem::path tmp = path.string() + "." + std::to_string(getpid()) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Error("creating key: " + std::string(std::strerror(errno)));
    const bool written = write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
                         fsync(fd) == 0;
    close(fd);
    if (!written) {
        unlink(tmp.c_str());
        return Error("creating key: write failed");
    }
    const int linked = link(tmp.c_str(), path.c_str());
    // Saved before the unlink below, which may overwrite errno.
    const int linkErr = errno;
    unlink(tmp.c_str());
    if (linked != 0) {
        // Another process linked its key first, so that key is used and the one generated here is
        // discarded.
        if (linkErr == EEXIST) return readSecret(path);
        return Error("creating key: " + std::string(std::strerror(linkErr)));
    }
    return secret;
}

// HMAC-SHA256(secret, machine id | uid): the AES key.
Result<std::string> deriveKey(bool create) {
    const auto path = secretPath();
    if (path.empty()) return Error("no folder for the user key");
    auto secret = readSecret(path);
    // A key file is created only when none exists at all. One that exists but cannot be read or is
    // short is reported, not replaced. unprotectForUser passes false and so never creates one.
    if (!secret && create && !std::filesystem::exists(path)) secret = createSecret(path);
    if (!secret) return std::move(secret).error();
    // Binding to "<machine id>|<uid>" makes the same secret give a different key on another
    // machine or for another uid.
    const std::string binding = machineId() + "|" + std::to_string(getuid());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // HMAC-SHA256 yields 32 bytes, the key length EVP_aes_256_gcm reads from key->data().
    if (HMAC(EVP_sha256(), secret->data(), static_cast<int>(secret->size()),
             reinterpret_cast<const unsigned char*>(binding.data()), binding.size(), out, &len) == nullptr) {
        return Error("deriving key failed");
    }
    return std::string(reinterpret_cast<char*>(out), len);
}

// Owns one cipher context; EVP_CIPHER_CTX_new can return null, which each caller checks first in
// its chain of calls.
struct CipherCtx {
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

}  // namespace

Result<std::string> protectForUser(std::string_view plain) {
    auto key = deriveKey(true);
    if (!key) return Error("protecting data", std::move(key).error());
    std::string out(1 + kNonceLen + plain.size() + kTagLen, '\0');
    auto* buf = reinterpret_cast<unsigned char*>(out.data());
    buf[0] = kFormat;
    if (RAND_bytes(buf + 1, kNonceLen) != 1) return Error("protecting data: no random bytes");
    CipherCtx c;
    int len = 0;
    // Each step runs only if the previous one succeeded. The associated string goes in with a null
    // output, then the plain text is encrypted into the bytes after the nonce. GCM's final step
    // adds no bytes at offset len, and the tag is placed directly after the ciphertext.
    bool ok = c.p != nullptr &&
              EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()), buf + 1) == 1 &&
              EVP_EncryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated.data()),
                                static_cast<int>(kAssociated.size())) == 1 &&
              EVP_EncryptUpdate(c.p, buf + 1 + kNonceLen, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(c.p, buf + 1 + kNonceLen + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagLen, buf + 1 + kNonceLen + plain.size()) == 1;
    // The derived key is wiped whether or not encryption succeeded.
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) return Error("protecting data: encryption failed");
    return out;
}

Result<std::string> unprotectForUser(std::string_view sealed) {
    // Anything shorter than 29 bytes cannot hold the format byte, nonce and tag; an empty plain
    // text seals to exactly 29 bytes.
    if (sealed.size() < 1 + kNonceLen + kTagLen || static_cast<unsigned char>(sealed[0]) != kFormat) {
        return Error("unprotecting data: unknown format");
    }
    auto key = deriveKey(false);
    if (!key) return Error("unprotecting data", std::move(key).error());
    const auto* buf = reinterpret_cast<const unsigned char*>(sealed.data());
    const std::size_t textLen = sealed.size() - 1 - kNonceLen - kTagLen;
    std::string plain(textLen, '\0');
    CipherCtx c;
    int len = 0;
    unsigned char tag[kTagLen];
    std::memcpy(tag, buf + 1 + kNonceLen + textLen, kTagLen);
    // The expected tag is set before EVP_DecryptFinal_ex, which is where GCM compares it; a wrong
    // key, machine, uid or any altered byte fails there.
    bool ok = c.p != nullptr &&
              EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()), buf + 1) == 1 &&
              EVP_DecryptUpdate(c.p, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated.data()),
                                static_cast<int>(kAssociated.size())) == 1 &&
              EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char*>(plain.data()), &len, buf + 1 + kNonceLen,
                                static_cast<int>(textLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
              EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    if (!ok) {
        // Bytes decrypted before the tag check failed are wiped before the error is returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return Error("unprotecting data: the data was protected by another user or machine, or is damaged");
    }
    return plain;
}

}  // namespace vantelo::platform
