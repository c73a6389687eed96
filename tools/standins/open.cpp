// open [-R] [-n] [-g] [--] TARGET... [--args ARG...]
// Web addresses and other scheme targets succeed; paths must exist. An application bundle with an
// executable is started (with the --args); with a desktop session, everything else is handed to
// xdg-open, unless CORVANE_STANDINS_QUIET asks for silence (tests).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "plist_file.h"
#include "standin.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

struct OpenRequest {
    bool reveal = false;
    Args targets;
    Args app_args;
};

bool has_scheme(std::string_view target) {
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(target[0])) return false;
    for (const char c : target.substr(1, colon - 1)) {
        const bool ok = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool desktop_forwarding() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return !set("CORVANE_STANDINS_QUIET") && (set("DISPLAY") || set("WAYLAND_DISPLAY"));
}

std::optional<fs::path> find_on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path candidate = fs::path(dirs.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

int forward_to_desktop(const std::string& target) {
    if (!desktop_forwarding()) return 0;
    const auto xdg_open = find_on_path("xdg-open");
    if (!xdg_open) return 0;
    const auto result = run_child({xdg_open->string(), target}, false);
    if (!result || result->status != 0) {
        complain("No application knows how to open " + target + ".");
        return 1;
    }
    return 0;
}

// The executable that the bundle's Info.plist names, when it is there to be started.
std::optional<fs::path> bundle_executable(const fs::path& bundle) {
    std::string lower = bundle.extension().string();
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    if (lower != ".app" || !fs::is_directory(bundle, ec)) return std::nullopt;
    auto plist = PlistFile::read(bundle / "Contents/Info.plist");
    if (!plist) return std::nullopt;
    const auto name = plist->string_at("CFBundleExecutable");
    if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
    auto executable = bundle / "Contents/MacOS" / *name;
    if (::access(executable.c_str(), X_OK) != 0) return std::nullopt;
    return executable;
}

int open_target(const OpenRequest& request, const std::string& target) {
    if (has_scheme(target)) return request.reveal ? 0 : forward_to_desktop(target);
    std::error_code ec;
    const auto path = fs::absolute(target, ec);
    if (ec || !fs::exists(path, ec)) {
        complain("The file " + (ec ? target : path.string()) + " does not exist.");
        return 1;
    }
    // Finder shows a revealed item selected in the folder that holds it; a file manager opened
    // on that folder is the nearest the desktop offers.
    if (request.reveal) return forward_to_desktop(path.lexically_normal().parent_path().string());
    if (const auto executable = bundle_executable(path)) {
        Args argv{executable->string()};
        argv.insert(argv.end(), request.app_args.begin(), request.app_args.end());
        if (!launch_detached(argv)) {
            complain("The application " + path.string() + " cannot be opened.");
            return 1;
        }
        return 0;
    }
    return forward_to_desktop(path.string());
}

}  // namespace

int open_main(const Args& args) {
    OpenRequest request;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-R") request.reveal = true;
        else if (arg == "-n" || arg == "-g") continue;  // a new instance, in the background: the same here
        else if (arg.size() > 1 && arg[0] == '-') {
            complain("open: unrecognized option '" + arg + "'");
            complain("Usage: open [-R] [-n] [-g] [--] <file or URL>... [--args <arguments>]");
            return 1;
        } else break;
    }
    for (; i < args.size(); ++i) {
        if (args[i] == "--args") {
            request.app_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        request.targets.push_back(args[i]);
    }
    if (request.targets.empty()) {
        complain("Usage: open [-R] [-n] [-g] [--] <file or URL>... [--args <arguments>]");
        return 1;
    }
    int status = 0;
    for (const auto& target : request.targets) status = std::max(status, open_target(request, target));
    return status;
}

}  // namespace corvane::standins
