// Running corvane-invoke as the tests' page would: one command, HOME in a folder of the test's,
// a bounded wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace corvane::kit {

struct Invocation {
    int status = -1;  // the exit status or 128 + signal; 124 when the time ran out, -1 when it did not start
    std::string out;  // standard output without its last line feed
    std::string err;
};

inline std::filesystem::path invoke_program() {
    return std::filesystem::path(CORVANE_BUILD_DIR) / "tools/invoke/corvane-invoke";
}

// `corvane-invoke COMMAND [ARGS]` with HOME set to `home` and the further environment changes
// `env`, its output captured, in a process group of its own.
inline ChildRequest invoke_request(const std::filesystem::path& home, const std::string& command,
                                   const std::optional<std::string>& args = std::nullopt,
                                   std::map<std::string, std::optional<std::string>> env = {}) {
    env["HOME"] = home.string();
    env["CORVANE_STANDINS_QUIET"] = "1";
    ChildRequest request{.program = invoke_program(), .args = {command}, .environment = std::move(env),
                         .output = ChildOutput::capture, .own_group = true};
    if (args) request.args.push_back(*args);
    return request;
}

// A launcher data folder whose settings point at the account server `account_url` and whose
// account is signed in with `token`.
inline void sign_in(const std::filesystem::path& data_folder, const std::string& account_url,
                    const std::string& token = "user-token") {
    std::filesystem::create_directories(data_folder);
    std::ofstream(data_folder / "settings.json") << R"({"accountUrl": )" << nlohmann::json(account_url).dump() << "}";
    std::ofstream(data_folder / "account.json") << R"({"token": )" << nlohmann::json(token).dump() << "}";
}

// Waits for a started corvane-invoke, ending it and whatever it started after `seconds`.
inline Invocation finish_invocation(Result<ChildProcess> child, int seconds = 60) {
    Invocation result;
    if (!child) return result;
    auto ended = child->finish(ChildProcess::Clock::now() + std::chrono::seconds(seconds));
    if (!ended) return result;
    result.status = ended->timed_out ? 124 : ended->status;
    result.out = std::move(ended->out);
    result.err = std::move(ended->err);
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result;
}

// Runs the command of invoke_request and waits for it, for at most `seconds`.
inline Invocation invoke_command(const std::filesystem::path& home, const std::string& command,
                                 const std::optional<std::string>& args = std::nullopt,
                                 std::map<std::string, std::optional<std::string>> env = {}, int seconds = 60) {
    return finish_invocation(ChildProcess::start(invoke_request(home, command, args, std::move(env))), seconds);
}

}  // namespace corvane::kit
