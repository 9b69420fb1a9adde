#pragma once
// Desktop notifications (toasts on Windows, libnotify on Linux).
#include <memory>
#include <string>

#include "base/result.h"

namespace vantelo::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Registers the application identity under which notifications appear.
    virtual Status registerApp(const std::string& appName) = 0;
    // Posts one notification with a title and a text.
    virtual Status post(const std::string& title, const std::string& text) = 0;
};

// The system's notification service.
std::shared_ptr<Notifier> systemNotifier();

}  // namespace vantelo::platform
