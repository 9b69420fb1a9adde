#include "app/account.h"

#include "app/app.h"

namespace vantelo::app {

json::Value toJson(const AuthState&) { return json::Value::object(); }

AuthState App::GetAuthState() { return {}; }
AuthState App::RefreshAuthToken() { return {}; }
Status App::Login(const std::string&, const std::string&) { return Error("Login is not available yet"); }
Status App::Logout() { return Error("Logout is not available yet"); }
std::string App::GetServerURL() { return options_.serviceBaseURL; }
void App::OpenURL(const std::string&) {}
void App::OpenRegistration() {}

}  // namespace vantelo::app
