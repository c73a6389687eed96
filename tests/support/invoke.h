// Running corvane-invoke as the tests' page would: one command, HOME in a folder of the test's,
// a bounded wait.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace corvane::testing {

struct Invocation {
    int status = -1;  // the exit status; 124 when the time ran out
    std::string out;  // standard output without its last line feed
    std::string err;
};

inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `corvane-invoke COMMAND [ARGS]` with HOME set to `home` and the further environment
// settings `env` ("NAME=value", shell-quoted by the caller); standard error goes through a file
// beside `home`. Ends the program after `seconds`.
inline Invocation invoke_command(const std::filesystem::path& home, const std::string& command,
                                 const std::optional<std::string>& args = std::nullopt, const std::string& env = "",
                                 int seconds = 60) {
    const std::filesystem::path err_file = home.parent_path() / (home.filename().string() + ".stderr");
    std::string line = "env HOME=" + shell_quoted(home.string()) + " CORVANE_STANDINS_QUIET=1 " + env + " timeout " +
                       std::to_string(seconds) + " " +
                       shell_quoted(std::string(CORVANE_BUILD_DIR) + "/tools/invoke/corvane-invoke") + " " +
                       shell_quoted(command);
    if (args) line += " " + shell_quoted(*args);
    line += " 2>" + shell_quoted(err_file.string());
    Invocation result;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    std::ifstream err(err_file, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.err = text.str();
    return result;
}

}  // namespace corvane::testing
