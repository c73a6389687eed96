// The part of the window shell that every platform shares: which requests and navigations the
// page may make, command calls from the page into the dispatcher, their answers back to the
// page, events, and the page's own opener calls. A platform supplies the window, the schemes
// and script evaluation through WebviewHost, and hands each request over as plain values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command/app_handle.h"
#include "command/command.h"

namespace corvane {

// What one platform's web view does for the bridge.
class WebviewHost {
public:
    virtual ~WebviewHost() = default;
    // Runs `task` on the main thread. Safe from any thread.
    virtual void post_to_main(std::function<void()> task) = 0;
    // Evaluates a script in the page. Main thread only.
    virtual void evaluate_script(const std::string& script) = 0;
    // Sets the title of the window with this label; false when there is no such window.
    virtual bool set_window_title(std::string_view label, std::string_view title) = 0;
};

// Where the bridge sends the calls that are not its own opener calls; the call is answered
// through its `resolve` exactly once, from any thread.
using Dispatch = std::function<void(CommandCall)>;

// How one call is answered on the wire: `ok` with the result's JSON text, or not `ok` with the
// failure text written as a JSON string.
struct BridgeAnswer {
    bool ok = false;
    std::string json;
};

// Receives the one answer of a call, on the main thread.
using AnswerSink = std::function<void(BridgeAnswer)>;

// A request on the command scheme, as the platform received it.
struct CommandRequest {
    std::string_view origin;     // the Origin header; empty when there was none
    bool from_own_page = false;  // the requesting view shows the program's own page
    std::string_view method;
    std::string_view path;  // unescaped, "/" and the command name
    std::string_view body;
    bool raw_bytes = false;  // sent as application/octet-stream
};

// The platform's answer to a command-scheme request. `cross_origin` answers carry the headers
// that let the page's origin read them across the two schemes.
struct SchemeResponse {
    unsigned status = 200;
    std::string body;
    bool cross_origin = false;
};

using ResponseSink = std::function<void(SchemeResponse)>;

// The reply to a script message: a `rejection` rejects the page's promise with `text`;
// otherwise `text` is the reply value.
struct MessageReply {
    bool rejection = false;
    std::string text;
};

using ReplySink = std::function<void(MessageReply)>;

// A navigation the web view is about to make.
struct Navigation {
    std::string_view address;
    bool main_frame_load = false;  // a navigation of the view itself, not a new window
    bool user_gesture = false;
};

class WebviewBridge final : public AppHandle {
public:
    WebviewBridge(WebviewHost& host, Opener& opener, Dispatch dispatch)
        : host_(host), opener_(opener), dispatch_(std::move(dispatch)) {}

    Opener& opener() override { return opener_; }
    void emit(std::string_view event, const JsonText& payload) override;
    // Hands the relaunch to the main thread, where the event loop ends with the process, and
    // waits there for the end: the calling command is never answered.
    [[noreturn]] void restart() override;

    // Decides a command-scheme request: only the program's own page may call (403); OPTIONS is
    // the preflight (204); other methods than POST are refused (405); a call answers 200 or 400.
    // Main thread only; `respond` is called once, on the main thread.
    void handle_request(const CommandRequest& request, ResponseSink respond) noexcept;

    // Decides a script message: `message` is empty unless the page sent a string, and only the
    // program's own page may call. Main thread only; `reply` is called once, on the main thread.
    void handle_message(bool from_own_page, std::optional<std::string_view> message, ReplySink reply) noexcept;

    // True when the view may show the address: only the program's own page. A web address the
    // user chose opens in its default handler instead.
    bool allow_navigation(const Navigation& navigation) noexcept;

    // A call from the command scheme: the command name and the request body. A body that is
    // not a JSON object, or one sent as raw bytes, carries no arguments. Main thread only.
    void call(std::string name, std::string_view body, bool raw_bytes, AnswerSink sink) noexcept;

    // A call from the script message handler: {"command", "bytes", "args"} as JSON text.
    void call_message(std::string_view message, AnswerSink sink) noexcept;

private:
    void dispatch(std::string name, nlohmann::json args, bool bytes_payload, AnswerSink sink);
    bool call_opener(const CommandCall& call, const AnswerSink& sink);

    WebviewHost& host_;
    Opener& opener_;
    Dispatch dispatch_;
};

// The message handler's reply: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string message_reply_text(const BridgeAnswer& answer);

}  // namespace corvane
