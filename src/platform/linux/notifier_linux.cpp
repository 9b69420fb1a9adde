/*
 * Posts desktop notifications through libnotify behind the Notifier interface, from one shared
 * instance. registerApp must come before post, which otherwise returns an error. The mutex
 * serialises both because libnotify's initialisation state is global.
 */
#include <libnotify/notify.h>

#include <mutex>

#include "platform/notifier.h"

namespace vantelo::platform {
namespace {

class LibnotifyNotifier final : public Notifier {
public:
    Status registerApp(const std::string& appName) override {
        std::lock_guard<std::mutex> lock(mu_);
        // Registering again uninitialises first, so the new app name is used.
        if (notify_is_initted()) notify_uninit();
        if (!notify_init(appName.c_str())) return Error("registering notifications: libnotify failed to start");
        return {};
    }

    Status post(const std::string& title, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mu_);
        if (!notify_is_initted()) return Error("posting notification: not registered");
        NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
        GError* err = nullptr;
        const gboolean shown = notify_notification_show(n, &err);
        // The notification object is released right after show, whether or not showing worked.
        g_object_unref(G_OBJECT(n));
        if (!shown) {
            // The message is copied into msg before the GError is freed.
            std::string msg = err != nullptr ? err->message : "unknown error";
            if (err != nullptr) g_error_free(err);
            return Error("posting notification: " + msg);
        }
        return {};
    }

private:
    std::mutex mu_;
};

}  // namespace

std::shared_ptr<Notifier> systemNotifier() {
    // A function-local static is built once on first call, with thread-safe initialisation, and
    // every caller shares it.
    static const auto instance = std::make_shared<LibnotifyNotifier>();
    return instance;
}

}  // namespace vantelo::platform
