/*
 * Hosts the page in a WebKitGTK view inside one GTK window and wires it to bridge_. create_window
 * builds the web context and its two custom schemes, the content manager with the injected scripts
 * and message handler, then the view and the window, and loads the page. Page-scheme requests are
 * served from the embedded page files. Command-scheme requests and script messages become bridge_
 * calls whose callbacks answer them later, each holding a reference to its WebKit request or reply
 * until then. Navigation choices go to the bridge, and alerts and confirms appear as GTK dialogs.
 * The reloading_ flag, cleared when a load finishes, limits reloads after the web process ends to
 * one.
 */
#include "shell/gtk/gtk_webview.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <libsoup/soup.h>

#include "shell/page_files.h"
#include "shell/page_permissions.h"
#include "support/product.h"

namespace corvane {

namespace {

// Every signal and scheme handler here that uses it is registered with this object as its data
// pointer.
GtkWebview* self_of(gpointer data) { return static_cast<GtkWebview*>(data); }

// Returns "/" when WebKit gives no path, and the raw path when percent-decoding fails, for example
// on an invalid escape. "/a%20b.css" becomes "/a b.css".
std::string unescaped_path(const char* path) {
    if (!path) return "/";
    char* decoded = g_uri_unescape_string(path, nullptr);
    std::string result = decoded ? decoded : path;
    g_free(decoded);
    return result;
}

// Answers a request on one of our schemes with a body and status. Command answers carry the
// header that lets the page's origin read them across the two schemes.
void respond(WebKitURISchemeRequest* request, guint status, std::string_view body, const char* content_type,
             bool cross_origin) {
    // g_bytes_new copies the bytes, so body need only live for this call. The local references are
    // released once the request is finished.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    // Allows only the page origin, the POST method and the Content-Type header, which is what the
    // bridge's fetch sends.
    if (cross_origin) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Reads the whole body in 16 KiB chunks until the stream reports its end (0) or an error
// (negative); on an error, the bytes read so far are returned. A request with no body stream gives
// an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return {};
    std::string body;
    char buffer[16384];
    for (;;) {
        gssize count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (count <= 0) break;
        body.append(buffer, static_cast<size_t>(count));
    }
    g_object_unref(stream);
    return body;
}

void apply_window_background(GtkWidget* window, const Rgba& colour) {
    char css[96];
    // Alpha is scaled to 0..1: the background {14, 15, 17, 255} gives "rgba(14, 15, 17, 1.000)".
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }", colour.red, colour.green,
                  colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The page has no use for zooming, and a zoomed launcher only looks broken: Ctrl with + - = 0
// and Ctrl with the scroll wheel never reach the web view.
gboolean swallow_zoom_key(GtkWidget*, GdkEventKey* event, gpointer) {
    // Only Ctrl combinations are candidates. Returning TRUE stops the key before the view sees it;
    // FALSE passes it on.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
        case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_0:
        case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0: case GDK_KEY_ZoomIn: case GDK_KEY_ZoomOut:
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean swallow_zoom_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    // Any scroll with Ctrl held is swallowed; plain scrolling reaches the view.
    return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

}  // namespace

GtkWebview::GtkWebview(AppContext context, Opener& opener, Dispatch dispatch, Options options)
    : context_(std::move(context)), options_(options), bridge_(*this, opener, std::move(dispatch)) {}

// The order matters. Schemes and the automation signal go on the context before any view exists,
// the content manager is handed to the view at construction, and the window needs the view to
// contain. A failure returns before any window is made.
Status GtkWebview::create_window() {
    web_context_ = webkit_web_context_new();
    if (!web_context_) return fail("the web view's context could not be created");
    register_schemes();
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    if (Status ready = make_content_manager(); !ready) return ready;
    if (Status ready = make_web_view(); !ready) return ready;
    make_window();
    load_page();
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

void GtkWebview::register_schemes() {
    const std::string page_scheme(kPageScheme);
    const std::string command_scheme(kCommandScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    for (const std::string& scheme : {page_scheme, command_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(web_context_, page_scheme.c_str(), on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, command_scheme.c_str(), on_command_request, this, nullptr);
}

Status GtkWebview::make_content_manager() {
    content_ = webkit_user_content_manager_new();
    // Scripts go into the top frame only, at document start, in the context's order, so
    // window.corvane exists before the page's own scripts run.
    for (const std::string& source : context_.page_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }
    const std::string handler(kMessageHandlerName);
    // Connecting to the signal detailed with the handler's name means only messages posted to
    // window.webkit.messageHandlers.corvane reach on_script_message.
    g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr)) {
        return fail("the script message handler could not be registered");
    }
    return {};
}

Status GtkWebview::make_web_view() {
    // A WebDriver session may only take over a view that was made for it from the start.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content_, "is-controlled-by-automation", gboolean(options_.automation),
                                         nullptr));
    if (!view_) return fail("the web view could not be created");
    const Rgba& colour = context_.window.background;
    // GDK colours run from 0 to 1, so each byte is divided by 255.
    const GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(swallow_zoom_key), nullptr);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(swallow_zoom_scroll), nullptr);
    return {};
}

void GtkWebview::make_window() {
    const WindowConfig& config = context_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, std::string(config.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window_), std::string(config.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    // Only the minimum-size hint is applied; the other fields of limits stay zero and are ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    apply_window_background(window_, config.background);
    // Closing the window ends the GTK main loop.
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void GtkWebview::load_page() {
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/" + std::string(context_.window.page)).c_str());
}

// A non-modal warning that destroys itself on OK; the role tells the two kinds of message apart.
void GtkWebview::tell(const char* message, const char* role) {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", message);
    gtk_window_set_title(GTK_WINDOW(box), std::string(product::kName).c_str());
    gtk_window_set_role(GTK_WINDOW(box), role);
    g_signal_connect_swapped(box, "response", G_CALLBACK(gtk_widget_destroy), box);
    gtk_widget_show(box);
}

void GtkWebview::post_to_main(std::function<void()> task) {
    // The task is moved to the heap because GLib carries only a pointer. The destroy notify
    // deletes it after its single run, which G_SOURCE_REMOVE limits to once. When called on the
    // thread that owns the default main context, GLib runs the task at once.
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // The tasks answer calls and deliver events; a failing one must not end the window.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "corvane: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "corvane: a main-thread task failed\n");
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkWebview::evaluate_script(const std::string& script) {
    // Before make_web_view has run there is no view and the script is dropped; no result is
    // collected.
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

bool GtkWebview::set_window_title(std::string_view label, std::string_view title) {
    // Only the window whose label matches, "main" here, is renamed; any other label returns false.
    if (!window_ || label != context_.window.label) return false;
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
    return true;
}

bool GtkWebview::called_from_own_page(WebKitWebView* view) const {
    // Only this object's own view counts, and only while the address it shows passes
    // is_own_page_address.
    if (view != view_) return false;
    const char* page = webkit_web_view_get_uri(view);
    return page && is_own_page_address(page);
}

void GtkWebview::on_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedFile> file;
    try {
        // A missing URI or an address other than the page's own is answered 404, like an unknown
        // file. An exception while serving is logged and answered 500.
        if (uri && is_own_page_address(uri))
            file = serve_page_file(unescaped_path(webkit_uri_scheme_request_get_path(request)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: %s\n", e.what());
        respond(request, 500, "", "text/plain", false);
        return;
    }
    if (!file) {
        respond(request, 404, "", "text/plain", false);
        return;
    }
    respond(request, 200, file->bytes, file->mime_type.c_str(), false);
}

void GtkWebview::on_command_request(WebKitURISchemeRequest* request, gpointer data) {
    GtkWebview* self = self_of(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* content_type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    const std::string path = unescaped_path(webkit_uri_scheme_request_get_path(request));
    // The body is read in full before the call is built, so the bridge receives it as one complete
    // string.
    const std::string body = read_body(request);
    // raw_bytes is set for application/octet-stream, the type invoke sends for an ArrayBuffer or
    // typed array. A missing method reads as GET.
    const CommandRequest call{
        .origin = origin ? origin : "",
        .from_own_page = self->called_from_own_page(webkit_uri_scheme_request_get_web_view(request)),
        .method = method ? method : "GET",
        .path = path,
        .body = body,
        .raw_bytes = content_type && std::string_view(content_type) == "application/octet-stream",
    };
    // The request stays referenced until the bridge's callback answers it, which may be after this
    // handler returns. The callback drops that reference.
    g_object_ref(request);
    self->bridge_.handle_request(call, [request](SchemeResponse response) {
        // A 204 answer gets text/plain; every other status gets application/json.
        respond(request, response.status, response.body, response.status == 204 ? "text/plain" : "application/json",
                response.cross_origin);
        g_object_unref(request);
    });
}

gboolean GtkWebview::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
    GtkWebview* self = self_of(data);
    std::optional<std::string> text;
    // A message that is not a string leaves text empty, and the bridge decides the answer.
    if (jsc_value_is_string(value)) {
        char* message = jsc_value_to_string(value);
        text = message ? message : "";
        g_free(message);
    }
    // The JavaScript context and the reply are referenced so the answer can be given later; the
    // callback releases both.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    webkit_script_message_reply_ref(reply);
    // The handler belongs to our one web view; what matters is which page it shows.
    self->bridge_.handle_message(self->called_from_own_page(self->view_), text, [js, reply](MessageReply answer) {
        if (answer.rejection) {
            webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
        } else {
            // A successful answer is returned as a string, which the bridge's viaMessageHandler
            // reads with JSON.parse. A rejection becomes an error message instead.
            JSCValue* result = jsc_value_new_string(js, answer.text.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
    // Returning TRUE tells WebKit that this handler answers through the reply.
    return TRUE;
}

gboolean GtkWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    // Responses are never judged here; FALSE leaves them to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    GtkWebview* self = self_of(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // main_frame_load is true for a navigation action and false for a new-window action.
    const Navigation navigation{
        .address = uri ? uri : "",
        .main_frame_load = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
        .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
    };
    // FALSE lets WebKit continue with its default handling. A refused navigation is ignored, and
    // TRUE ends the decision here.
    if (self->bridge_.allow_navigation(navigation)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Resolves once the page has marked its root: it does so when the first refresh has ended and
// its outcome is on screen.
constexpr const char* kFirstRefreshShown = R"(
    const root = document.documentElement;
    if (!root.hasAttribute("data-refreshed")) {
        await new Promise((resolve) => {
            const watch = new MutationObserver(() => {
                if (root.hasAttribute("data-refreshed")) { watch.disconnect(); resolve(); }
            });
            watch.observe(root, { attributes: true, attributeFilter: ["data-refreshed"] });
        });
    }
    return true;
)";

void GtkWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    GtkWebview* self = self_of(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Clearing the flag here means a crash after a successful reload is met with another reload
    // rather than the quit message.
    self->reloading_ = false;
    if (!self->options_.report_load) return;
    std::fprintf(stderr, "corvane: page loaded\n");
    // Waits, with no time limit, for the page to mark its root. Then it logs that the first
    // refresh was seen, or why the call failed.
    webkit_web_view_call_async_javascript_function(
        view, kFirstRefreshShown, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* failure = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure);
            if (value) {
                std::fprintf(stderr, "corvane: first refresh shown\n");
                g_object_unref(value);
            } else {
                std::fprintf(stderr, "corvane: the page's first refresh was not seen: %s\n",
                             failure ? failure->message : "no answer");
                g_clear_error(&failure);
            }
        },
        nullptr);
}

// The page asks its questions (Remove …?) in a dialog of the window, titled with the product's
// name, where Cancel is what Return or Escape answer: WebKit's own box is titled with the page's
// address and makes OK the default of a question that removes things.
gboolean GtkWebview::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    GtkWebview* self = self_of(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Prompt and before-unload dialogs are left to WebKit by returning FALSE.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool question = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    const auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(self->window_), flags,
                                            question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), std::string(product::kName).c_str());
    GtkWidget* cancel = question ? gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL) : nullptr;
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), question ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    // The focused button is also the default, so Space and Return give the same answer.
    gtk_widget_grab_focus(question ? cancel : ok);

    // Answered when the user answers; the page waits for it meanwhile.
    webkit_script_dialog_ref(dialog);
    // Unary + converts the capture-free lambda to a plain function pointer; it receives the dialog
    // through the data pointer.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
                         auto* dialog = static_cast<WebKitScriptDialog*>(data);
                         if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                         // Closing the script dialog lets the page's script continue; only then
                         // are our reference and the box released.
                         webkit_script_dialog_close(dialog);
                         webkit_script_dialog_unref(dialog);
                         gtk_widget_destroy(GTK_WIDGET(box));
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
}

// Without its web process the view keeps showing its last frame and answers nothing; the page is
// loaded again, once per ending, and the user is told why it started over.
void GtkWebview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    GtkWebview* self = self_of(data);
    // Any reason other than a crash or the memory limit is logged as ended by the program.
    std::fprintf(stderr, "corvane: the page's web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                       : "ended by the program");
    // A second ending before a reload has finished loading gives up: there is no further reload,
    // only the message to quit.
    if (self->reloading_) {
        self->tell("Corvane's window stopped working again while it was reloading. Quit Corvane and open it again.",
                   "page-stopped");
        return;
    }
    self->reloading_ = true;
    self->load_page();
    self->tell("Corvane's window stopped working and was reloaded.", "page-reloaded");
}

void GtkWebview::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(product::kName).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Parses "major.minor.micro". Missing parts stay 0, so "1.4" gives 1, 4, 0.
    std::sscanf(std::string(product::version()).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // A WebDriver session that asks for a new view gets the one existing view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

WebKitWebView* GtkWebview::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // This view was created as controlled by automation, because the session signal is only
    // connected when options_.automation is set.
    return self_of(data)->view_;
}

}  // namespace corvane
