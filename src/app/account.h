#pragma once
// Record of the sign-in state as the page receives it.
#include "base/json.h"
#include "base/result.h"

namespace vantelo::app {

struct AuthState {
    // TODO: fields
};

json::Value toJson(const AuthState& v);

}  // namespace vantelo::app
