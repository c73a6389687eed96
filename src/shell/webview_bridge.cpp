#include "shell/webview_bridge.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "command/command.h"
#include "platform/relaunch.h"
#include "shell/bridge_scripts.h"
#include "shell/dispatcher.h"
#include "shell/page_permissions.h"
#include "support/json_write.h"

namespace corvane {

namespace {

constexpr std::string_view kOpenUrl = "opener.open_url";
constexpr std::string_view kRevealItem = "opener.reveal_item";

BridgeAnswer failure(std::string_view text) {
    json::Writer writer(false);
    writer.string(text);
    return {false, writer.take()};
}

BridgeAnswer null_answer() { return {true, "null"}; }

std::optional<nlohmann::json> parse_object(std::string_view body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// The opener calls read one text argument; they answer like the program's own commands.
std::optional<std::string> text_argument(const std::string& command, const nlohmann::json& args, bool bytes_payload,
                                         std::string_view key, const AnswerSink& sink) {
    std::string prefix = "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
    if (bytes_payload) {
        sink(failure(prefix + "command " + command + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload"));
        return std::nullopt;
    }
    auto found = args.find(key);
    if (found == args.end()) {
        sink(failure(prefix + "command " + command + " missing required key " + std::string(key)));
        return std::nullopt;
    }
    if (!found->is_string()) {
        sink(failure(prefix + "invalid type: " + std::string(found->type_name()) + ", expected a string"));
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

void WebviewBridge::restart() {
    host_.post_to_main([] { relaunch_application(system_runner()); });
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void WebviewBridge::emit(std::string_view event, const JsonText& payload) {
    host_.post_to_main([this, script = event_script(event, payload)] { host_.evaluate_script(script); });
}

void WebviewBridge::call(std::string name, std::string_view body, bool raw_bytes, AnswerSink sink) {
    std::optional<nlohmann::json> args = raw_bytes ? std::nullopt : parse_object(body);
    bool bytes_payload = !args;
    dispatch(std::move(name), bytes_payload ? nlohmann::json::object() : std::move(*args), bytes_payload,
             std::move(sink));
}

void WebviewBridge::call_message(std::string_view message, AnswerSink sink) {
    std::optional<nlohmann::json> envelope = parse_object(message);
    if (!envelope || !envelope->contains("command") || !(*envelope)["command"].is_string()) {
        sink(failure("The page sent a malformed command call"));
        return;
    }
    std::string name = (*envelope)["command"].get<std::string>();
    const nlohmann::json& args = (*envelope)["args"];
    bool bytes_payload = envelope->value("bytes", false) == true || !args.is_object();
    dispatch(std::move(name), bytes_payload ? nlohmann::json::object() : args, bytes_payload, std::move(sink));
}

void WebviewBridge::dispatch(std::string name, nlohmann::json args, bool bytes_payload, AnswerSink sink) {
    if (call_opener(name, args, bytes_payload, sink)) return;

    // Task commands answer from worker threads; the sink, and through it the web view, is only
    // ever touched on the main thread.
    auto shared_sink = std::make_shared<AnswerSink>(std::move(sink));
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.bytes_payload = bytes_payload;
    call.app = this;
    call.resolve = [this, shared_sink](CommandAnswer answer) {
        BridgeAnswer wire = answer ? BridgeAnswer{true, std::move(answer->text)} : failure(answer.error());
        host_.post_to_main([shared_sink, wire = std::move(wire)]() mutable { (*shared_sink)(std::move(wire)); });
    };
    dispatch_or_reject(std::move(call));
}

bool WebviewBridge::call_opener(const std::string& name, const nlohmann::json& args, bool bytes_payload,
                                const AnswerSink& sink) {
    if (name == kOpenUrl) {
        std::optional<std::string> url = text_argument(name, args, bytes_payload, "url", sink);
        if (!url) return true;
        // File paths and other schemes stay closed to the page: only web addresses open.
        if (!may_open_web_address(*url)) {
            sink(failure("Not allowed to open " + *url));
            return true;
        }
        Status opened = opener_.open(*url);
        sink(opened ? null_answer() : failure(error_text(opened.error())));
        return true;
    }
    if (name == kRevealItem) {
        std::optional<std::string> path = text_argument(name, args, bytes_payload, "path", sink);
        if (!path) return true;
        Status revealed = opener_.reveal(*path);
        sink(revealed ? null_answer() : failure(error_text(revealed.error())));
        return true;
    }
    return false;
}

std::string message_reply_text(const BridgeAnswer& answer) {
    return std::string(answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + answer.json + "}";
}

}  // namespace corvane
