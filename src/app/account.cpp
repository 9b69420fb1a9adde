// Signing in to the web service, renewing and forgetting the token, and the
// service's pages opened in the browser. The password lives only in the login
// request's body: it is never stored, logged or put into an error.
#include "app/account.h"

#include "app/app.h"
#include "app/service_request.h"
#include "app/web_address.h"
#include "base/format.h"

namespace vantelo::app {
namespace {

struct LoginResponse {
    bool Success = false;
    std::string Token;
    std::string Error;
};

Status fromJson(const json::Value& v, LoginResponse& r) {
    return json::readObject(v, {json::field("success", r.Success), json::field("token", r.Token),
                                json::field("error", r.Error)});
}

struct RefreshResponse {
    std::string Token;
};

Status fromJson(const json::Value& v, RefreshResponse& r) {
    return json::readObject(v, {json::field("token", r.Token)});
}

AuthState signedOut() { return AuthState{}; }

AuthState signedIn(const state::State& s) { return AuthState{s.Auth.Email, true}; }

AuthState authStateOf(const state::State& s) { return s.Auth.Token.empty() ? signedOut() : signedIn(s); }

}  // namespace

json::Value toJson(const AuthState& v) {
    json::Value out = json::Value::object();
    out["email"] = v.Email;
    out["logged_in"] = v.LoggedIn;
    return out;
}

std::string App::GetServerURL() { return options_.serviceBaseURL; }

void App::OpenURL(const std::string& url) {
    // Anything but a plain web address is refused here, before any shell sees it.
    if (!isPlainWebAddress(url) || ctx_.host == nullptr) return;
    ctx_.host->openURL(url);
}

void App::OpenRegistration() { OpenURL(options_.serviceBaseURL + "/register"); }

AuthState App::GetAuthState() {
    auto s = state::Load();
    if (!s) return signedOut();
    return authStateOf(*s);
}

Status App::Login(const std::string& email, const std::string& password) {
    if (auto s = state::Load(); !s) return Error("loading state", std::move(s).error());

    json::Value body = json::Value::object();
    body["email"] = email;
    body["password"] = password;
    HttpRequest req;
    req.method = "POST";
    req.url = options_.serviceBaseURL + "/api/v1/login";
    req.body = json::write(body);
    req.headers.emplace_back("Content-Type", "application/json");
    // Never a Bearer credential here, even while another account is signed in.

    auto resp = client_.send(ctx_.ctx, req);
    if (!resp) return Error("contacting server", std::move(resp).error());

    // The status is not looked at: a refusal comes as 401 or 200 alike, and
    // only the body tells.
    auto parsed = json::parseFirst(resp->body);
    if (!parsed || !parsed->is_object()) return Error("invalid server response");
    LoginResponse answer;
    if (!fromJson(*parsed, answer)) return Error("invalid server response");

    if (!answer.Success || answer.Token.empty()) {
        return Error(answer.Error.empty() ? std::string("login failed") : answer.Error);
    }
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return Error("loading state", std::move(s).error());
    s->Auth.Email = email;
    s->Auth.Token = answer.Token;
    return state::Save(*s);
}

Status App::Logout() {
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return std::move(s).error();
    s->Auth = state::Auth{};
    return state::Save(*s);
}

AuthState App::RefreshAuthToken() {
    auto loaded = state::Load();
    if (!loaded || loaded->Auth.Token.empty()) return signedOut();
    const std::string sentToken = loaded->Auth.Token;

    HttpRequest req;
    req.method = "POST";
    req.url = options_.serviceBaseURL + "/api/v1/refresh-token";
    addBearer(req, sentToken);
    auto resp = client_.send(ctx_.ctx, req);
    if (!resp) return signedIn(*loaded);

    const long status = resp->status;
    std::string renewed;
    if (status == 200) {
        auto answer = json::decodeText<RefreshResponse>(resp->body);
        if (answer) renewed = answer->Token;
        if (renewed.empty()) return signedIn(*loaded);
    } else if (status != 401 && status != 403) {
        return signedIn(*loaded);
    }

    // The answer took a while: change the sign-in only if it is still the one
    // the request was about, so that a sign-in or sign-out made meanwhile (and
    // every other field saved meanwhile) survives.
    state::UpdateLock lock;
    auto s = state::Load();
    if (!s) return status == 200 ? signedIn(*loaded) : signedOut();
    if (s->Auth.Token != sentToken) return authStateOf(*s);
    if (status == 200) {
        s->Auth.Token = renewed;
    } else {
        s->Auth = state::Auth{};
    }
    (void)state::Save(*s);  // a failed save keeps the old sign-in; the call still answers
    return authStateOf(*s);
}

}  // namespace vantelo::app
