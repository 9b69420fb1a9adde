#pragma once
#include "app/app.h"
#include "app/method_table.h"

namespace vantelo::app {

// The table of the methods of `app` that the page may call, by name.
MethodTable bindMethods(App& app);

}  // namespace vantelo::app
