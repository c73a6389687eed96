// The window shell on Linux: a GTK window holding one WebKitGTK web view. It carries the
// platform's half of the bridge (schemes, script message handler, script evaluation); the
// common half is WebviewBridge.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "shell/app_context.h"
#include "shell/webview_bridge.h"
#include "support/error.h"

namespace corvane {

class GtkWebview final : public WebviewHost {
public:
    struct Options {
        // Lets a WebDriver session drive the window; only tests start the shell this way.
        bool automation = false;
        // Writes "corvane: page loaded" to standard error when the page's load event has fired
        // (the start-up benchmark waits for it), then "corvane: first refresh shown" once the
        // page has drawn the outcome of its first refresh (the headless screenshot waits for it);
        // again for each time the page is loaded anew.
        bool report_load = false;
    };

    GtkWebview(AppContext context, Opener& opener, Dispatch dispatch, Options options);
    GtkWebview(const GtkWebview&) = delete;
    GtkWebview& operator=(const GtkWebview&) = delete;

    // Creates the window with its web view and starts loading the page.
    [[nodiscard]] Status create_window();

    void post_to_main(std::function<void()> task) override;
    void evaluate_script(const std::string& script) override;
    bool set_window_title(std::string_view label, std::string_view title) override;

private:
    static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_command_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

    void register_schemes();
    [[nodiscard]] Status make_content_manager();
    [[nodiscard]] Status make_web_view();
    void make_window();
    void load_page();
    // A message of the window, titled with the product's name, that the user dismisses.
    void tell(const char* message, const char* role);
    bool called_from_own_page(WebKitWebView* view) const;

    AppContext context_;
    Options options_;
    WebviewBridge bridge_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Set when the page's web process ended and the page was loaded again, until that load has
    // finished: a page that brings its process down as it loads is not reloaded for ever.
    bool reloading_ = false;
};

}  // namespace corvane
