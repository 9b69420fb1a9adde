#pragma once
// Timers of the background update check, injectable so that tests can run the
// 30-second and hourly rhythm without waiting.
#include <chrono>

#include "base/context.h"

namespace vantelo::app {

class UpdateCheckClock {
public:
    virtual ~UpdateCheckClock() = default;
};

}  // namespace vantelo::app
