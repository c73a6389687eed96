/*
 * Connects a platform's web view to the command dispatcher. Command-scheme requests
 * (handle_request then call) and script messages (handle_message then call_message) both end in
 * dispatch as a CommandCall. The two opener commands are answered at once; all others go to
 * dispatch_, and their answers are posted to the main thread before reaching the sink. Every entry
 * point runs inside answer_guarded, so no exception reaches the platform's callbacks and each call
 * is answered at most once. Navigation is limited to the program's own page.
 */
#include "shell/webview_bridge.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "command/arguments.h"
#include "platform/relaunch.h"
#include "shell/bridge_scripts.h"
#include "shell/page_permissions.h"
#include "support/json_write.h"

namespace corvane {

namespace {

constexpr std::string_view kOpenUrl = "opener.open_url";
constexpr std::string_view kRevealItem = "opener.reveal_item";
constexpr std::string_view kRefused = "Only the launcher's own page may call commands";
constexpr std::string_view kMalformed = "The page sent a malformed command call";

std::string json_string(std::string_view text) {
    json::Writer writer(false);
    writer.string(text);
    return writer.take();
}

BridgeAnswer failure(std::string_view text) { return {false, json_string(text)}; }

// The result text for opener commands that succeed and return no value.
BridgeAnswer null_answer() { return {true, "null"}; }

std::optional<nlohmann::json> parse_object(std::string_view body) {
    // Parsing with exceptions disabled returns a discarded value on bad JSON. Valid JSON that is
    // not an object, such as "[1]", is turned away too.
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Runs one entry from the platform's callbacks, which are C code: nothing may be thrown through
// them. A failure becomes the call's answer unless the answer already went out.
template <class Body>
void answer_guarded(AnswerSink sink, Body&& body) noexcept {
    // The flag is shared by every copy of `once`, so a second answer from any copy is dropped.
    auto answered = std::make_shared<bool>(false);
    auto once = [sink = std::move(sink), answered](BridgeAnswer answer) {
        if (std::exchange(*answered, true)) return;
        sink(std::move(answer));
    };
    try {
        body(AnswerSink(once));
        return;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: a page call failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "corvane: a page call failed\n");
    }
    // This fallback reaches the page only when the body threw before answering. Because the
    // function is noexcept, a throw here is swallowed.
    try {
        once(failure("The launcher could not handle the call"));
    } catch (...) {
        // Nothing is left to tell the page.
    }
}

}  // namespace

void WebviewBridge::restart() {
    host_.post_to_main([] { relaunch_application(system_runner()); });
    // Looping instead of returning keeps the [[noreturn]] promise until the relaunch ends the
    // process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void WebviewBridge::emit(std::string_view event, const JsonText& payload) {
    // The script is built on the calling thread and evaluated on the main thread, where
    // evaluate_script must run. The task captures `this`, so the bridge must outlive tasks already
    // queued.
    host_.post_to_main([this, script = event_script(event, payload)] { host_.evaluate_script(script); });
}

void WebviewBridge::handle_request(const CommandRequest& request, ResponseSink respond) noexcept {
    answer_guarded(
        [respond](BridgeAnswer answer) { respond({answer.ok ? 200u : 400u, std::move(answer.json), true}); },
        [&](const AnswerSink& sink) {
            // Both the view's flag and the Origin header must name the own page. Unlike the other
            // answers, this refusal carries no cross-origin headers.
            if (!request.from_own_page || !is_own_page_origin(request.origin)) {
                respond({403, json_string(kRefused), false});
                return;
            }
            if (request.method == "OPTIONS") {
                respond({204, "", true});
                return;
            }
            if (request.method != "POST") {
                respond({405, json_string("Commands are sent with POST"), true});
                return;
            }
            std::string_view name = request.path;
            // "/list_tools" becomes the command name "list_tools".
            if (name.starts_with('/')) name.remove_prefix(1);
            call(std::string(name), request.body, request.raw_bytes, sink);
        });
}

void WebviewBridge::handle_message(bool from_own_page, std::optional<std::string_view> message,
                                   ReplySink reply) noexcept {
    // Call results, failures included, go back as reply values in the {"ok":…} envelope. Only a
    // refused message is sent as a rejection.
    answer_guarded([reply](BridgeAnswer answer) { reply({false, message_reply_text(answer)}); },
                   [&](const AnswerSink& sink) {
                       if (!from_own_page || !message) {
                           reply({true, std::string(kRefused)});
                           return;
                       }
                       call_message(*message, sink);
                   });
}

bool WebviewBridge::allow_navigation(const Navigation& navigation) noexcept {
    // Only the view's own main-frame loads of the page pass; a new window, even to the page, is
    // refused.
    if (navigation.main_frame_load && is_own_page_address(navigation.address)) return true;
    // Nothing but the program's own page is ever shown; a web address the user chose goes to
    // the default handler instead.
    if (navigation.user_gesture && may_open_web_address(navigation.address)) {
        try {
            Status opened = opener_.open(std::string(navigation.address));
            if (!opened) std::fprintf(stderr, "corvane: %s\n", error_text(opened.error()).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "corvane: %s\n", e.what());
        }
    }
    return false;
}

void WebviewBridge::call(std::string name, std::string_view body, bool raw_bytes, AnswerSink sink) noexcept {
    answer_guarded(std::move(sink), [&](const AnswerSink& once) {
        // Raw bytes, or a body that is not a JSON object, reach the command as bytes_payload with
        // empty args.
        std::optional<nlohmann::json> args = raw_bytes ? std::nullopt : parse_object(body);
        bool bytes_payload = !args;
        dispatch(std::move(name), bytes_payload ? nlohmann::json::object() : std::move(*args), bytes_payload, once);
    });
}

void WebviewBridge::call_message(std::string_view message, AnswerSink sink) noexcept {
    answer_guarded(std::move(sink), [&](const AnswerSink& once) {
        std::optional<nlohmann::json> envelope = parse_object(message);
        if (!envelope) {
            once(failure(kMalformed));
            return;
        }
        const nlohmann::json* command = member(*envelope, "command");
        const nlohmann::json* bytes = member(*envelope, "bytes");
        // "bytes" may be absent, but when present it must be a boolean.
        if (!command || !command->is_string() || (bytes && !bytes->is_boolean())) {
            once(failure(kMalformed));
            return;
        }
        const nlohmann::json* args = member(*envelope, "args");
        // A missing or non-object "args" is treated the same as bytes:true.
        bool bytes_payload = (bytes && bytes->get<bool>()) || !args || !args->is_object();
        dispatch(command->get<std::string>(), bytes_payload ? nlohmann::json::object() : *args, bytes_payload, once);
    });
}

void WebviewBridge::dispatch(std::string name, nlohmann::json args, bool bytes_payload, AnswerSink sink) {
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.bytes_payload = bytes_payload;
    call.app = this;
    // Opener commands are answered synchronously, here on the main thread.
    if (call_opener(call, sink)) return;

    // Task commands answer from worker threads; the sink, and through it the web view, is only
    // ever touched on the main thread.
    auto shared_sink = std::make_shared<AnswerSink>(std::move(sink));
    call.resolve = [this, shared_sink](CommandAnswer answer) {
        // A failed answer's error text becomes a JSON string.
        BridgeAnswer wire = answer ? BridgeAnswer{true, std::move(answer->text)} : failure(answer.error());
        host_.post_to_main([shared_sink, wire = std::move(wire)]() mutable { (*shared_sink)(std::move(wire)); });
    };
    dispatch_(std::move(call));
}

bool WebviewBridge::call_opener(const CommandCall& call, const AnswerSink& sink) {
    if (call.name == kOpenUrl) {
        Argument<std::string> url = read_text_argument(call, "url");
        if (!url) {
            // A missing or non-text "url" is answered with the argument reader's error text.
            sink(failure(url.error()));
        } else if (!may_open_web_address(*url)) {
            // File paths and other schemes stay closed to the page: only web addresses open.
            sink(failure("Not allowed to open " + *url));
        } else {
            Status opened = opener_.open(*url);
            sink(opened ? null_answer() : failure(error_text(opened.error())));
        }
        return true;
    }
    if (call.name == kRevealItem) {
        Argument<std::string> path = read_text_argument(call, "path");
        if (!path) {
            sink(failure(path.error()));
        } else {
            Status revealed = opener_.reveal(*path);
            sink(revealed ? null_answer() : failure(error_text(revealed.error())));
        }
        return true;
    }
    return false;
}

std::string message_reply_text(const BridgeAnswer& answer) {
    // answer.json is already JSON text and is inserted unparsed. Example: {true, "null"} gives
    // {"ok":true,"value":null}.
    return std::string(answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + answer.json + "}";
}

}  // namespace corvane
