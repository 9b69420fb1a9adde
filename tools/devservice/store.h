#pragma once
// The service's content (read from the data folder) and what it learns while
// it runs: tokens, reactions, views and install reports. Runtime state is kept
// in memory and, when a state file is given, written there after each change
// (tokens only as digests). Safe to use from several threads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "credentials.h"

namespace devservice {

using OJson = nlohmann::ordered_json;

struct Account {
    std::string email;
    std::string name;
    std::string role;
    PasswordDigest password;
    bool suspended = false;
};

// Who sent a request, judged by its Bearer token.
struct Caller {
    enum class Kind { Anonymous, Valid, Unknown, Suspended } kind = Kind::Anonymous;
    std::string email;
    std::string role;
    bool valid() const { return kind == Kind::Valid; }
};

class Store {
public:
    // Reads manifest.json, release-history.json, news.json and accounts.json
    // from `dataDir`; throws std::runtime_error naming the file on bad data.
    Store(const std::filesystem::path& dataDir, std::optional<std::filesystem::path> stateFile);

    // --- catalogue -------------------------------------------------------
    OJson manifest() const;
    // Every release of the product on `channel` (all channels when empty),
    // newest first; nullopt for a product the catalogue does not know.
    std::optional<OJson> releaseHistory(const std::string& productID, const std::string& channel) const;

    // --- accounts --------------------------------------------------------
    enum class LoginOutcome { Accepted, Refused, Suspended };
    struct Login {
        LoginOutcome outcome = LoginOutcome::Refused;
        std::string token;
    };
    Login login(const std::string& email, const std::string& password);
    // `authorization` is the request's Authorization header (may be empty).
    Caller identify(const std::string& authorization) const;
    // Replaces the token by a new one; the old one is refused from then on.
    std::string rotate(const std::string& authorization);

    // --- news ------------------------------------------------------------
    OJson news(const Caller& caller) const;
    // False for an item the caller cannot see.
    bool recordView(std::int64_t id, const Caller& caller);
    enum class ReactOutcome { Done, UnknownItem, UnsupportedEmoji };
    ReactOutcome react(std::int64_t id, const Caller& caller, const std::string& emoji, OJson& answer);

    // --- install reports -------------------------------------------------
    void recordInstall(const std::string& email, const OJson& report);
    OJson installReports() const;

    // --- administration --------------------------------------------------
    bool setSuspended(const std::string& email, bool suspended);
    // Forgets every token of the account (all of them when `email` is empty).
    void revokeTokens(const std::string& email);
    std::size_t tokenCount() const;
    void resetRuntime();

private:
    struct TokenInfo {
        std::string email;
        std::string issuedAt;
    };
    struct Views {
        std::set<std::string> users;
        std::int64_t anonymous = 0;
    };

    const Account* accountByEmail(const std::string& email) const;
    const OJson* newsItem(std::int64_t id) const;
    bool visible(const OJson& item, const Caller& caller) const;
    int roleRank(const std::string& role) const;
    OJson reactionCounts(std::int64_t id, const OJson& item) const;
    std::string issueToken(const std::string& email);
    void loadRuntime();
    void saveRuntime() const;  // called with mu_ held

    // Content, fixed after loading.
    OJson manifest_;
    std::map<std::string, std::vector<OJson>> extraHistory_;
    OJson newsItems_;
    std::vector<std::string> roles_;
    std::vector<std::string> reactions_;
    std::vector<Account> accounts_;

    // Runtime state.
    mutable std::mutex mu_;
    std::optional<std::filesystem::path> stateFile_;
    std::map<std::string, TokenInfo> tokens_;  // by token digest
    std::set<std::string> suspended_;
    std::map<std::int64_t, std::map<std::string, std::string>> reactionsByUser_;
    std::map<std::int64_t, Views> views_;
    OJson reports_ = OJson::array();
};

// "Bearer <token>" -> "<token>"; empty for anything else.
std::string bearerToken(const std::string& authorization);

}  // namespace devservice
