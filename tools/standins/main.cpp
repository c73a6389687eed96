// Dispatches on the name the program was started by and records every call in
// <root>/var/log/standins.log, one JSON line each, so tests can see what the launcher ran.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "platform/system_root.h"
#include "standin.h"

namespace {

using namespace corvane::standins;

struct Tool {
    std::string_view name;
    int (*main)(const Args&);
};

constexpr Tool kTools[] = {
    {"open", open_main},           {"hdiutil", hdiutil_main},   {"ditto", ditto_main},
    {"osascript", osascript_main}, {"pkgutil", pkgutil_main},   {"plutil", plutil_main},
    {"installer", installer_main},
};

void log_call(std::string_view tool, const Args& args, int status) {
    const auto folder = corvane::system_path("/var/log");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    nlohmann::ordered_json line = {{"tool", tool}, {"args", args}, {"status", status}};
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // One write with O_APPEND keeps lines whole when tools run inside each other's scripts.
    const int fd = ::open((folder / "standins.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    const Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const auto& tool : kTools) {
        if (tool.name != name) continue;
        const int status = tool.main(args);
        std::fflush(stdout);
        log_call(tool.name, args, status);
        return status;
    }
    std::fprintf(stderr, "corvane-standins: started as \"%.*s\"; link it as one of: open, hdiutil, ditto, "
                 "osascript, pkgutil, plutil, installer\n", static_cast<int>(name.size()), name.data());
    return 64;
}
