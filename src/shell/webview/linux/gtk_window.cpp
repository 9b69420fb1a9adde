// The window on Linux: GTK 3 with a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "shell/webview/native_window.h"
#include "shell/webview/page_assets.h"
#include "shell/webview/url_policy.h"

namespace vantelo::shell {
namespace {

// Every signal handler is a static function that gets the window as its user data. The destructor
// disconnects them by that data, and onDestroy nulls window_ and view_, so that later main-thread
// calls on a destroyed window find null and return.
class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(const Config& config, Events events);
    ~GtkNativeWindow() override;

    void run() override;
    void post(std::function<void()> fn) override;
    void evaluate(const std::string& script) override;
    std::string currentURI() const override;
    void close() override;
    void writeClipboard(const std::string& text) override;
    void beginMoveDrag() override;
    bool visible() const override { return window_ != nullptr && gtk_widget_get_visible(window_); }
    void* handle() const override { return window_; }

private:
    // Shared between the window and every queued Task, so a task that runs after the destructor
    // cleared alive sees that and skips its function instead of touching a freed window.
    struct Liveness {
        bool alive = true;  // read and written on the main thread only
    };
    struct Task {
        std::shared_ptr<Liveness> liveness;
        std::function<void()> fn;
    };

    static void serveAsset(WebKitURISchemeRequest* request, gpointer self);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);

    void log(const std::string& line) {
        if (events_.log) events_.log(line);
    }

    Config config_;
    Events events_;
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkGesture* pinch_ = nullptr;
    // True only while run() is inside gtk_main, so onDestroy quits the loop only when there is one
    // to quit.
    bool running_ = false;
    // The last press of a mouse button in the web view, for window dragging.
    bool buttonDown_ = false;
    // Root-window coordinates and the event time of that press, which gtk_window_begin_move_drag
    // needs because the page asks for the drag only after the press has gone through it.
    guint pressButton_ = 0;
    gdouble pressX_ = 0, pressY_ = 0;
    guint32 pressTime_ = 0;
};

// The scheme handler, user script and message handler are set on the context and content manager
// before the web view is created with them, and the start URL is loaded last, after every signal
// is connected, so the first navigation already passes through onDecidePolicy and onLoadChanged.
GtkNativeWindow::GtkNativeWindow(const Config& config, Events events)
    : config_(config), events_(std::move(events)) {
    const WindowOptions& o = config_.window;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", o.darkTheme ? TRUE : FALSE,
                 nullptr);

    // A context of its own, so that the page's scheme belongs to this window.
    context_ = webkit_web_context_new();
    // The handler gets `this` with no destroy notify, so the window has to outlive the context;
    // the destructor drops the context's reference.
    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), &serveAsset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Registered as CORS-enabled so that WebKit treats requests to this scheme like http(s)
    // requests in its cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

    content_ = webkit_user_content_manager_new();
    const std::string allow = std::string(kPageScheme) + "://" + std::string(kPageHost) + "/*";
    const gchar* allowList[] = {allow.c_str(), nullptr};
    // Top frame only, so embedded subframes never receive this script even when they share the
    // origin.
    WebKitUserScript* script =
        webkit_user_script_new(config_.pageScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    // The content manager keeps its own reference, so this one is dropped right away.
    webkit_user_script_unref(script);
    const std::string handler(kMessageHandlerName);
    // The signal is connected, with the handler's name as its detail, before the handler is
    // registered, so no message can arrive before there is a listener.
    g_signal_connect(content_, ("script-message-received::" + handler).c_str(), G_CALLBACK(&onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // The page cannot open windows by script, swipe through history or open the inspector.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Colour channels arrive as 0 to 255 and GdkRGBA wants 0.0 to 1.0; for example r = 255 becomes
    // 1.0 and a = 128 about 0.502.
    const GdkRGBA background{o.background.r / 255.0, o.background.g / 255.0, o.background.b / 255.0,
                             o.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&onLoadChanged), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&onButton), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(&onButton), this);
    // A crashed web process is reloaded in place; the lambda takes no window pointer, so it needs
    // no disconnection in the destructor.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(view);
                     }),
                     nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    // Only the minimum size is hinted; the other GdkGeometry fields are ignored because only
    // GDK_HINT_MIN_SIZE is passed.
    GdkGeometry geometry{};
    geometry.min_width = o.minWidth;
    geometry.min_height = o.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (!o.pinchZoom) {
        // No pinch zoom: a zoom gesture on the window, ahead of the web view's
        // own, claims every pinch (touchpad or touch screen) and does nothing.
        pinch_ = gtk_gesture_zoom_new(window_);
        // The capture phase runs on the window before the event reaches the web view, which is
        // what lets this gesture claim the pinch first.
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch_), GTK_PHASE_CAPTURE);
        g_signal_connect(pinch_, "begin", G_CALLBACK(+[](GtkGesture* gesture, GdkEventSequence* sequence, gpointer) {
                             gtk_gesture_set_sequence_state(gesture, sequence, GTK_EVENT_SEQUENCE_CLAIMED);
                         }),
                         nullptr);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&onDestroy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The view is shown even when the window starts hidden, so showing the window later shows the
    // page at once.
    gtk_widget_show(GTK_WIDGET(view_));
    if (!o.startHidden) gtk_widget_show(window_);

    webkit_web_view_load_uri(view_, config_.startURL.c_str());
}

// alive is cleared first so that tasks still queued by post() are dropped, and handlers are
// disconnected before the window is destroyed so that onDestroy does not write into the object
// being torn down.
GtkNativeWindow::~GtkNativeWindow() {
    liveness_->alive = false;
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (context_ != nullptr) g_object_unref(context_);
    if (pinch_ != nullptr) g_object_unref(pinch_);
}

// Returns at once when the window was already destroyed, as nothing would then end gtk_main.
void GtkNativeWindow::run() {
    if (window_ == nullptr) return;
    running_ = true;
    gtk_main();
    running_ = false;
}

// The Task lives on the heap and belongs to the idle source: the destroy notify deletes it once
// the source is removed, whether or not its function ran. The callback runs on the thread that
// iterates the default main context.
void GtkNativeWindow::post(std::function<void()> fn) {
    auto* task = new Task{liveness_, std::move(fn)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<Task*>(data);
            // Returning G_SOURCE_REMOVE makes each task run at most once.
            if (t->liveness->alive) t->fn();
            return G_SOURCE_REMOVE;
        },
        task, +[](gpointer data) { delete static_cast<Task*>(data); });
}

void GtkNativeWindow::evaluate(const std::string& script) {
    // Checked when the script runs, not when it was posted, as the page may have left the own
    // origin in between; an empty currentURI fails isOwnOrigin too.
    if (view_ == nullptr || !isOwnOrigin(currentURI())) return;
    // No cancellable, callback or user data is passed, so the script's result and any error it
    // throws go unseen.
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string GtkNativeWindow::currentURI() const {
    const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    // Empty when there is no view or the view has no address yet.
    return uri != nullptr ? uri : "";
}

void GtkNativeWindow::close() {
    if (window_ != nullptr) gtk_widget_destroy(window_);  // onDestroy ends the loop
}

void GtkNativeWindow::writeClipboard(const std::string& text) {
    // The explicit length passes the whole string, embedded NUL bytes included.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

void GtkNativeWindow::beginMoveDrag() {
    // The page reports the press after the fact; drag only while it is held.
    if (window_ == nullptr || !buttonDown_ || pressButton_ != 1) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(pressButton_), static_cast<gint>(pressX_),
                               static_cast<gint>(pressY_), pressTime_);
}

// Runs for every request on the page scheme. Only addresses of the own origin are served; the path
// WebKit reports has no query or fragment and falls back to "/". config_.pageSource, when set,
// replaces the compiled-in files.
void GtkNativeWindow::serveAsset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageAsset> asset;
    // A request for another host on the same scheme gets the not-found error and is never served.
    if (uri != nullptr && isOwnOrigin(uri)) {
        const std::string_view p = path != nullptr ? path : "/";
        asset = self->config_.pageSource ? self->config_.pageSource(p) : findPageAsset(p);
    }
    if (!asset) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri != nullptr ? uri : "");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    // The stream reads the asset's bytes in place with no free function, so they have to stay
    // valid while WebKit reads the response; the compiled-in table is static.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
    const std::string type(asset->mimeType);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds the stream, so both local references are dropped once the request is
    // finished.
    g_object_unref(response);
    g_object_unref(stream);
}

// Only string messages are passed on, so onMessage always receives text, possibly empty; objects,
// numbers and the like are logged and dropped. No origin or frame check happens here.
void GtkNativeWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        self->log("bridge: refused a message that is not text");
        return;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string body = text != nullptr ? text : "";
    g_free(text);
    if (self->events_.onMessage) self->events_.onMessage(body);
}

// Response decisions govern downloads and otherwise keep WebKit's default; navigation and
// new-window decisions are settled by decideNavigation.
gboolean GtkNativeWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is ever downloaded into the user's folders from the page.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // A type the view cannot display would otherwise turn into a download, so it is ignored
        // instead.
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    NavigationRequest r;
    r.uri = webkit_uri_request_get_uri(request) != nullptr ? webkit_uri_request_get_uri(request) : "";
    r.kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow
                                                                   : NavigationKind::Navigation;
    r.linkClicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    r.userGesture = webkit_navigation_action_is_user_gesture(action);
    switch (decideNavigation(r)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::Block:
            self->log("web view: blocked navigation to " + r.uri);
            webkit_policy_decision_ignore(decision);
            break;
        case NavigationVerdict::OpenInBrowser:
            webkit_policy_decision_ignore(decision);
            if (self->events_.onOpenExternal) self->events_.onOpenExternal(r.uri);
            break;
    }
    // TRUE in every branch, since use() or ignore() has already been called on the decision.
    return TRUE;
}

// Second guard for the main frame. decideNavigation allows web addresses because it cannot tell
// frames apart, so a main-frame load that leaves the own origin is stopped when it starts or is
// redirected, and one that still commits is replaced by the start page.
void GtkNativeWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    const gchar* raw = webkit_web_view_get_uri(view);
    const std::string uri = raw != nullptr ? raw : "";
    switch (event) {
        case WEBKIT_LOAD_STARTED:
        case WEBKIT_LOAD_REDIRECTED:
            // The navigation policy lets web pages into subframes; the main
            // frame is held to the own origin here.
            if (!mainFrameMayShow(uri)) {
                self->log("web view: stopped the page leaving for " + uri);
                webkit_web_view_stop_loading(view);
            }
            break;
        case WEBKIT_LOAD_COMMITTED:
            // A commit off the own origin loads startURL again, so a foreign page never stays in
            // the main frame.
            if (!mainFrameMayShow(uri)) webkit_web_view_load_uri(view, self->config_.startURL.c_str());
            break;
        case WEBKIT_LOAD_FINISHED:
            // onPageLoaded fires only for own-origin pages, so code that reacts to it never runs
            // against a foreign page.
            if (mainFrameMayShow(uri) && self->events_.onPageLoaded) self->events_.onPageLoaded();
            break;
    }
}

gboolean GtkNativeWindow::onButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    // Only GDK_BUTTON_PRESS records a press; the extra double- and triple-click events have other
    // types and leave the record as it is.
    if (event->type == GDK_BUTTON_PRESS) {
        self->buttonDown_ = true;
        self->pressButton_ = event->button;
        self->pressX_ = event->x_root;
        self->pressY_ = event->y_root;
        self->pressTime_ = event->time;
    } else if (event->type == GDK_BUTTON_RELEASE) {
        self->buttonDown_ = false;
    }
    return FALSE;  // the page sees every press
}

// GTK destroys the view together with its window, so both pointers are cleared and later calls
// such as evaluate, close or beginMoveDrag return early. gtk_main_quit is called only while run()
// is inside the loop.
void GtkNativeWindow::onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (self->running_) gtk_main_quit();
}

}  // namespace

// gtk_init_check runs here, before the constructor, so that a missing display comes back as an
// Error. The message names DISPLAY, else WAYLAND_DISPLAY, else "none set"; for example, with
// DISPLAY=":0" it reads "cannot open display: :0".
Result<std::unique_ptr<NativeWindow>> createNativeWindow(const NativeWindow::Config& config,
                                                         NativeWindow::Events events) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string name = display != nullptr && *display != '\0' ? display
                           : wayland != nullptr && *wayland != '\0' ? wayland
                                                                    : "none set";
        return Error("cannot open display: " + name);
    }
    return std::unique_ptr<NativeWindow>(new GtkNativeWindow(config, std::move(events)));
}

}  // namespace vantelo::shell
