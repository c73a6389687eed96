// corvane-invoke COMMAND [JSON-ARGS]: runs one page command without a window, through the same
// dispatcher, argument readers and threads as the page's calls. Prints the answer as compact JSON
// and exits 0, or prints the failure text as a JSON string and exits 1. Events go to standard
// error, one JSON line each; a restart after the launcher's own update is the event "restart",
// and the program then ends with status 0 and no answer.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/opener.h"
#include "shell/dispatcher.h"
#include "support/json_write.h"

namespace {

class InvokeApp final : public corvane::AppHandle {
public:
    corvane::Opener& opener() override { return corvane::system_opener(); }

    void emit(std::string_view event, const corvane::JsonText& payload) override {
        std::string line = "{\"event\":";
        corvane::json::append_escaped(line, event);
        line += ",\"payload\":" + payload.text + "}\n";
        std::lock_guard lock(output_);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    // The launcher's own update ends here: relaunching would run the same command again, so the
    // restart is reported as an event and the program ends without an answer.
    void restart() override {
        emit("restart", corvane::JsonText{"null"});
        std::fflush(nullptr);
        std::_Exit(0);
    }

private:
    std::mutex output_;
};

struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<corvane::CommandAnswer> answer;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: corvane-invoke COMMAND [JSON-ARGS]\n";
        return 2;
    }
    static InvokeApp app;  // outlives any task still running when main returns
    auto pending = std::make_shared<PendingAnswer>();

    corvane::CommandCall call;
    call.name = argv[1];
    call.app = &app;
    if (argc == 3) {
        auto args = nlohmann::json::parse(argv[2], nullptr, false);
        if (args.is_discarded()) {
            call.bytes_payload = true;
        } else {
            call.args = std::move(args);
        }
    }
    call.resolve = [pending](corvane::CommandAnswer answer) {
        std::lock_guard lock(pending->mutex);
        pending->answer = std::move(answer);
        pending->ready.notify_all();
    };

    corvane::Dispatcher dispatch;
    dispatch(std::move(call));

    std::unique_lock lock(pending->mutex);
    pending->ready.wait(lock, [&] { return pending->answer.has_value(); });
    int status = 0;
    std::string text;
    if (*pending->answer) {
        text = (*pending->answer)->text;
    } else {
        corvane::json::append_escaped(text, pending->answer->error());
        status = 1;
    }
    text += '\n';
    std::fputs(text.c_str(), stdout);
    std::fflush(nullptr);
    // Pool threads may still be winding down; leave without tearing down what they use.
    std::_Exit(status);
}
