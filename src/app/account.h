#pragma once
// Record of the sign-in state as the page receives it.
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct AuthState {
    std::string Email;      // the stored e-mail while signed in; empty while signed out
    bool LoggedIn = false;  // true exactly when a token is stored
};

json::Value toJson(const AuthState& v);

}  // namespace vantelo::app
