/*
 * Loads the service's content once from four JSON files in the data folder, then answers
 * catalogue, sign-in, news and install-report queries from memory. Fixed content (manifest, extra
 * history, news items, roles, reactions, accounts) is read only by the constructor, so lookups on
 * it run without the lock. Every change to runtime state (token digests, runtime suspensions,
 * reactions, views, reports) happens under mu_ and is followed by saveRuntime, which rewrites the
 * whole state file when one is set. loadRuntime runs last in the constructor, after all content is
 * loaded.
 */
#include "store.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/timestamp.h"

namespace devservice {
namespace {

namespace fs = std::filesystem;

OJson readJsonFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Both a missing file and a JSON syntax error become std::runtime_error carrying the path, so
    // the constructor's callers see which file failed.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    try {
        return OJson::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path.string() + ": " + e.what());
    }
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; only ASCII letters
    // change case.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// For sorting newest first; undated releases sort last.
std::optional<vantelo::Timestamp> publishedAt(const OJson& release) {
    // A missing, non-string or unparsable "published_at" all yield nullopt, which the history sort
    // places after every dated release.
    auto it = release.find("published_at");
    if (it == release.end() || !it->is_string()) return std::nullopt;
    auto t = vantelo::Timestamp::parse(it->get<std::string>());
    if (!t) return std::nullopt;
    return *t;
}

OJson historyRecord(const OJson& release) {
    OJson out = OJson::object();
    // Only these five keys reach the client, and keys holding null are dropped rather than sent as
    // null.
    for (const char* key : {"version", "channel", "published_at", "release_notes", "known_issues"}) {
        if (auto it = release.find(key); it != release.end() && !it->is_null()) out[key] = *it;
    }
    return out;
}

}  // namespace

std::string bearerToken(const std::string& authorization) {
    constexpr std::string_view kPrefix = "Bearer ";
    // The prefix check is case-sensitive and needs at least one character after "Bearer ", so
    // "Bearer " alone or "bearer abc" both give an empty token.
    if (authorization.size() <= kPrefix.size() || authorization.compare(0, kPrefix.size(), kPrefix) != 0) return {};
    return authorization.substr(kPrefix.size());
}

Store::Store(const fs::path& dataDir, std::optional<fs::path> stateFile) : stateFile_(std::move(stateFile)) {
    manifest_ = readJsonFile(dataDir / "manifest.json");
    // Only the manifest's top-level shape is checked here; individual products and releases are
    // read leniently later with value() defaults.
    if (!manifest_.is_object() || !manifest_.value("products", OJson()).is_array()) {
        throw std::runtime_error("manifest.json: expected an object with a \"products\" array");
    }

    const OJson history = readJsonFile(dataDir / "release-history.json");
    // A history file without "products" is accepted and simply adds no releases.
    const OJson products = history.value("products", OJson::object());
    for (const auto& [id, releases] : products.items()) {
        for (const auto& r : releases) extraHistory_[id].push_back(r);
    }

    const OJson news = readJsonFile(dataDir / "news.json");
    newsItems_ = news.value("items", OJson::array());
    const OJson roles = news.value("roles", OJson::array());
    // get<std::string> throws for a non-string role or reaction; the order of roles_ defines rank,
    // later entries ranking higher.
    for (const auto& r : roles) roles_.push_back(r.get<std::string>());
    const OJson reactions = news.value("reactions", OJson::array());
    for (const auto& r : reactions) reactions_.push_back(r.get<std::string>());

    const OJson accounts = readJsonFile(dataDir / "accounts.json");
    try {
        // at() throws for a missing "accounts", "email", "password_salt" or "password_sha256";
        // name, role and suspended fall back to defaults.
        for (const auto& a : accounts.at("accounts")) {
            Account acc;
            acc.email = a.at("email").get<std::string>();
            acc.name = a.value("name", std::string());
            acc.role = a.value("role", std::string());
            acc.password.saltHex = a.at("password_salt").get<std::string>();
            acc.password.sha256Hex = a.at("password_sha256").get<std::string>();
            acc.suspended = a.value("suspended", false);
            accounts_.push_back(std::move(acc));
        }
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("accounts.json: ") + e.what());
    }
    // Runs after the content is loaded and before any other thread can see the store, so it takes
    // no lock.
    loadRuntime();
}

// --- catalogue ---------------------------------------------------------------

OJson Store::manifest() const { return manifest_; }

std::optional<OJson> Store::releaseHistory(const std::string& productID, const std::string& channel) const {
    const OJson* product = nullptr;
    // There is no break, so when two products share an id the last one in the manifest is used.
    for (const auto& p : manifest_["products"]) {
        if (p.value("id", std::string()) == productID) product = &p;
    }
    if (product == nullptr) return std::nullopt;

    std::vector<OJson> releases;
    auto add = [&](const OJson& r) {
        if (!channel.empty() && r.value("channel", std::string()) != channel) return;
        for (const auto& known : releases) {
            // Duplicates are matched on version and channel together; a release missing either
            // compares as an empty string.
            if (known.value("version", "") == r.value("version", "") &&
                known.value("channel", "") == r.value("channel", "")) {
                return;  // the manifest's copy wins
            }
        }
        releases.push_back(historyRecord(r));
    };
    const OJson manifestReleases = product->value("releases", OJson::array());
    // Manifest releases are added before the extra history, which is what lets the manifest's copy
    // win a duplicate.
    for (const auto& r : manifestReleases) add(r);
    if (auto it = extraHistory_.find(productID); it != extraHistory_.end()) {
        for (const auto& r : it->second) add(r);
    }
    // Dated releases go newest first and ahead of undated ones; stable_sort keeps undated releases
    // in their insertion order, manifest before history.
    std::stable_sort(releases.begin(), releases.end(), [](const OJson& a, const OJson& b) {
        const auto ta = publishedAt(a), tb = publishedAt(b);
        if (ta && tb) return *ta > *tb;
        return ta.has_value() && !tb.has_value();
    });
    OJson items = OJson::array();
    for (auto& r : releases) items.push_back(std::move(r));
    return items;
}

// --- accounts -----------------------------------------------------------------

const Account* Store::accountByEmail(const std::string& email) const {
    const std::string wanted = lower(email);
    for (const auto& a : accounts_) {
        // Matching is case-insensitive and the first account in file order wins.
        if (lower(a.email) == wanted) return &a;
    }
    return nullptr;
}

std::string Store::issueToken(const std::string& email) {
    // Callers must hold mu_. Only the digest is stored, so the returned plain token exists nowhere
    // else in memory or in the state file.
    std::string token = newToken();
    tokens_[tokenDigest(token)] = TokenInfo{email, vantelo::Timestamp::nowUTC().format()};
    return token;
}

Store::Login Store::login(const std::string& email, const std::string& password) {
    const Account* account = accountByEmail(email);
    // Digest the password even for an unknown address, so both take as long.
    static const PasswordDigest kDecoy = digestPassword("decoy");
    // passwordMatches is evaluated before the null test so that the comparison runs for every
    // request.
    const bool matches = passwordMatches(account ? account->password : kDecoy, password) && account != nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    if (!matches) return {LoginOutcome::Refused, {}};
    // An account counts as suspended if accounts.json says so or an administrator suspended it at
    // runtime; either refuses a new token.
    if (account->suspended || suspended_.count(account->email)) return {LoginOutcome::Suspended, {}};
    Login out{LoginOutcome::Accepted, issueToken(account->email)};
    saveRuntime();
    return out;
}

Caller Store::identify(const std::string& authorization) const {
    Caller c;
    // No header at all is Anonymous; any header that fails below is Unknown instead.
    if (authorization.empty()) return c;
    const std::string token = bearerToken(authorization);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = token.empty() ? tokens_.end() : tokens_.find(tokenDigest(token));
    // A token whose account has since disappeared from accounts.json is treated like an unknown
    // token.
    const Account* account = it == tokens_.end() ? nullptr : accountByEmail(it->second.email);
    if (account == nullptr) {
        c.kind = Caller::Kind::Unknown;
        return c;
    }
    c.email = account->email;
    c.role = account->role;
    // Suspended callers keep their email and role, but valid() stays false, so role-gated news is
    // hidden from them.
    c.kind = (account->suspended || suspended_.count(account->email)) ? Caller::Kind::Suspended : Caller::Kind::Valid;
    return c;
}

std::string Store::rotate(const std::string& authorization) {
    const std::string token = bearerToken(authorization);
    std::lock_guard<std::mutex> lock(mu_);
    // Rotation does not check suspension; it only needs a token the store still holds.
    auto it = tokens_.find(tokenDigest(token));
    if (it == tokens_.end()) return {};
    const std::string email = it->second.email;
    // The old entry is removed before the new one is issued, so the account never holds both.
    tokens_.erase(it);
    std::string renewed = issueToken(email);
    saveRuntime();
    return renewed;
}

bool Store::setSuspended(const std::string& email, bool suspended) {
    const Account* account = accountByEmail(email);
    if (account == nullptr) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (suspended) {
        // The canonical spelling from accounts.json is stored, so identify and login, which test
        // account->email, match whatever case the administrator typed.
        suspended_.insert(account->email);
    } else {
        suspended_.erase(account->email);
    }
    saveRuntime();
    return true;
}

void Store::revokeTokens(const std::string& email) {
    const std::string wanted = lower(email);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        // An empty email clears every token; otherwise tokens are matched case-insensitively
        // against the stored email.
        it = (wanted.empty() || lower(it->second.email) == wanted) ? tokens_.erase(it) : std::next(it);
    }
    saveRuntime();
}

std::size_t Store::tokenCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tokens_.size();
}

// --- news -----------------------------------------------------------------------

int Store::roleRank(const std::string& role) const {
    // Rank is the position in the news file's roles list; an unlisted role gets -1.
    for (std::size_t i = 0; i < roles_.size(); ++i) {
        if (roles_[i] == role) return static_cast<int>(i);
    }
    return -1;
}

bool Store::visible(const OJson& item, const Caller& caller) const {
    const std::string minRole = item.value("min_role", std::string());
    // Items without min_role are shown to everyone, including anonymous and unknown callers.
    if (minRole.empty()) return true;
    if (!caller.valid()) return false;
    const int need = roleRank(minRole);
    // With roles ["member", "staff"], an item needing "staff" has need 1 and a "member" caller
    // ranks 0, so it is hidden; an unlisted min_role hides the item from everyone.
    return need >= 0 && roleRank(caller.role) >= need;
}

const OJson* Store::newsItem(std::int64_t id) const {
    for (const auto& item : newsItems_) {
        if (item.value("id", std::int64_t{-1}) == id) return &item;
    }
    return nullptr;
}

OJson Store::reactionCounts(std::int64_t id, const OJson& item) const {
    std::map<std::string, std::int64_t> counts;
    const OJson seeded = item.value("seed_reactions", OJson::object());
    // Seeded counts come first; get<std::int64_t> throws if a seed is not a number.
    for (const auto& [emoji, n] : seeded.items()) counts[emoji] += n.get<std::int64_t>();
    if (auto it = reactionsByUser_.find(id); it != reactionsByUser_.end()) {
        // Each user holds at most one reaction per item, so a seed of 2 for key K plus one user
        // choosing K gives 3.
        for (const auto& [user, emoji] : it->second) ++counts[emoji];
    }
    OJson out = OJson::object();
    for (const auto& [emoji, n] : counts) {
        // Totals of zero or below are left out, so a negative seed can hide a reaction entirely.
        if (n > 0) out[emoji] = n;
    }
    return out;
}

OJson Store::news(const Caller& caller) const {
    std::lock_guard<std::mutex> lock(mu_);
    OJson items = OJson::array();
    for (const auto& item : newsItems_) {
        if (!visible(item, caller)) continue;
        const std::int64_t id = item.value("id", std::int64_t{0});
        OJson out = OJson::object();
        out["id"] = id;
        out["title"] = item.value("title", std::string());
        out["body"] = item.value("body", std::string());
        out["published_at"] = item.value("published_at", OJson());
        out["notify"] = item.value("notify", false);
        if (item.contains("tags")) out["tags"] = item["tags"];
        std::int64_t views = item.value("seed_views", std::int64_t{0});
        if (auto it = views_.find(id); it != views_.end()) {
            // The count is seed_views plus distinct signed-in viewers plus every anonymous view.
            views += static_cast<std::int64_t>(it->second.users.size()) + it->second.anonymous;
        }
        out["view_count"] = views;
        out["reaction_counts"] = reactionCounts(id, item);
        std::string mine;
        // Only valid callers see their own reaction; everyone else gets an empty string.
        if (caller.valid()) {
            if (auto it = reactionsByUser_.find(id); it != reactionsByUser_.end()) {
                if (auto r = it->second.find(caller.email); r != it->second.end()) mine = r->second;
            }
        }
        out["my_reaction"] = mine;
        out["min_role"] = item.value("min_role", std::string());
        items.push_back(std::move(out));
    }
    return OJson{{"items", std::move(items)}};
}

bool Store::recordView(std::int64_t id, const Caller& caller) {
    // newsItem and visible read only fixed content, so they run before the lock is taken.
    const OJson* item = newsItem(id);
    if (item == nullptr || !visible(*item, caller)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // A signed-in user counts once per item; anonymous views count each time.
    if (caller.valid()) {
        views_[id].users.insert(caller.email);
    } else {
        ++views_[id].anonymous;
    }
    saveRuntime();
    return true;
}

Store::ReactOutcome Store::react(std::int64_t id, const Caller& caller, const std::string& emoji, OJson& answer) {
    const OJson* item = newsItem(id);
    if (item == nullptr || !visible(*item, caller)) return ReactOutcome::UnknownItem;
    // An empty emoji is allowed here because it means removing the caller's reaction.
    if (!emoji.empty() && std::find(reactions_.begin(), reactions_.end(), emoji) == reactions_.end()) {
        return ReactOutcome::UnsupportedEmoji;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Reactions are keyed by the caller's email, so a new reaction replaces the previous one.
    auto& mine = reactionsByUser_[id];
    if (emoji.empty()) {
        mine.erase(caller.email);
    } else {
        mine[caller.email] = emoji;
    }
    // The answer carries the recounted totals so the client can update without fetching the news
    // list again.
    answer = OJson{{"my_reaction", emoji}, {"reaction_counts", reactionCounts(id, *item)}};
    saveRuntime();
    return ReactOutcome::Done;
}

// --- install reports --------------------------------------------------------------

void Store::recordInstall(const std::string& email, const OJson& report) {
    std::lock_guard<std::mutex> lock(mu_);
    OJson entry = report;
    // These two fields overwrite any same-named fields the client sent in the report.
    entry["email"] = email;
    entry["received_at"] = vantelo::Timestamp::nowUTC().format();
    reports_.push_back(std::move(entry));
    saveRuntime();
}

OJson Store::installReports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

// --- runtime state ----------------------------------------------------------------

void Store::resetRuntime() {
    std::lock_guard<std::mutex> lock(mu_);
    tokens_.clear();
    suspended_.clear();
    reactionsByUser_.clear();
    views_.clear();
    // Only runtime state is cleared; content read from the data folder stays as loaded.
    reports_ = OJson::array();
    saveRuntime();
}

void Store::loadRuntime() {
    // Without a state file, or before one has been written, the store starts empty.
    if (!stateFile_ || !fs::exists(*stateFile_)) return;
    try {
        const OJson s = readJsonFile(*stateFile_);
        const OJson tokens = s.value("tokens", OJson::object());
        for (const auto& [digest, t] : tokens.items()) {
            tokens_[digest] = TokenInfo{t.value("email", ""), t.value("issued_at", "")};
        }
        const OJson suspended = s.value("suspended", OJson::array());
        for (const auto& e : suspended) suspended_.insert(e.get<std::string>());
        const OJson reactions = s.value("reactions", OJson::object());
        for (const auto& [id, byUser] : reactions.items()) {
            // Item ids are stored as decimal string keys; std::stoll throws for a non-numeric key,
            // which the catch below handles.
            for (const auto& [user, emoji] : byUser.items()) reactionsByUser_[std::stoll(id)][user] = emoji;
        }
        const OJson views = s.value("views", OJson::object());
        for (const auto& [id, v] : views.items()) {
            auto& counted = views_[std::stoll(id)];
            const OJson users = v.value("users", OJson::array());
            for (const auto& u : users) counted.users.insert(u.get<std::string>());
            counted.anonymous = v.value("anonymous", std::int64_t{0});
        }
        reports_ = s.value("install_reports", OJson::array());
    } catch (const std::exception&) {
        // A damaged runtime file only costs the remembered sign-ins and counts.
        tokens_.clear();
        // Everything is cleared, not just the failing part, so a partly read file never mixes with
        // defaults.
        suspended_.clear();
        reactionsByUser_.clear();
        views_.clear();
        reports_ = OJson::array();
    }
}

void Store::saveRuntime() const {
    if (!stateFile_) return;
    OJson s = OJson::object();
    OJson tokens = OJson::object();
    for (const auto& [digest, t] : tokens_) tokens[digest] = {{"email", t.email}, {"issued_at", t.issuedAt}};
    s["tokens"] = std::move(tokens);
    s["suspended"] = suspended_;
    OJson reactions = OJson::object();
    for (const auto& [id, byUser] : reactionsByUser_) reactions[std::to_string(id)] = byUser;
    s["reactions"] = std::move(reactions);
    OJson views = OJson::object();
    // The user set is written as a JSON array, which loadRuntime reads back into the set.
    for (const auto& [id, v] : views_) views[std::to_string(id)] = {{"users", v.users}, {"anonymous", v.anonymous}};
    s["views"] = std::move(views);
    s["install_reports"] = reports_;
    // Writing to a sibling file and renaming it keeps readers from seeing a half-written state
    // file.
    const fs::path tmp = stateFile_->string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << s.dump(2);
        // On a failed write the previous state file is left in place.
        if (!out) return;
    }
    std::error_code ec;
    // Rename errors go into ec and are not reported; the in-memory state stays correct either way.
    fs::rename(tmp, *stateFile_, ec);
}

}  // namespace devservice
