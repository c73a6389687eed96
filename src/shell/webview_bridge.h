// The part of the window shell that every platform shares: command calls from the page into the
// dispatcher, their answers back to the page, events, and the page's own opener calls. A
// platform supplies the window, the schemes and script evaluation through WebviewHost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command/app_handle.h"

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

// How one call is answered on the wire: `ok` with the result's JSON text, or not `ok` with the
// failure text written as a JSON string.
struct BridgeAnswer {
    bool ok = false;
    std::string json;
};

// Receives the one answer of a call, on the main thread.
using AnswerSink = std::function<void(BridgeAnswer)>;

class WebviewBridge final : public AppHandle {
public:
    WebviewBridge(WebviewHost& host, Opener& opener) : host_(host), opener_(opener) {}

    Opener& opener() override { return opener_; }
    void emit(std::string_view event, const JsonText& payload) override;
    // Hands the relaunch to the main thread, where the event loop ends with the process, and
    // waits there for the end: the calling command is never answered.
    [[noreturn]] void restart() override;

    // A call from the command scheme: the command name and the request body. A body that is
    // not a JSON object, or one sent as raw bytes, carries no arguments. Main thread only.
    void call(std::string name, std::string_view body, bool raw_bytes, AnswerSink sink);

    // A call from the script message handler: {"command", "bytes", "args"} as JSON text.
    void call_message(std::string_view message, AnswerSink sink);

private:
    void dispatch(std::string name, nlohmann::json args, bool bytes_payload, AnswerSink sink);
    bool call_opener(const std::string& name, const nlohmann::json& args, bool bytes_payload, const AnswerSink& sink);

    WebviewHost& host_;
    Opener& opener_;
};

// The message handler's reply: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string message_reply_text(const BridgeAnswer& answer);

}  // namespace corvane
