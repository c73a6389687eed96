/*
 * Works out how to restart the application, then does it. relaunch_plan recognises a bundle by the
 * MacOS and Contents folder names above the executable, and asks plutil for the bundle's
 * executable name. relaunch_application then either opens the bundle anew with the same arguments
 * or replaces this process through execv. The executable path is read once at start-up; the
 * arguments come from the process's command line.
 */
#include "platform/relaunch.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

RelaunchPlan relaunch_plan(const fs::path& executable, CommandRunner& runner) {
    RelaunchPlan plan{.bundle = std::nullopt, .executable = executable};
    const fs::path macos = executable.parent_path();
    const fs::path contents = macos.parent_path();
    // For example, /A/X.app/Contents/MacOS/run passes, and the bundle becomes /A/X.app. Any other
    // layout keeps the executable and gets no bundle.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents") return plan;
    plan.bundle = contents.parent_path();
    auto name = runner.run({.program = "/usr/bin/plutil",
                            .args = {"-extract", "CFBundleExecutable", "raw", "-o", "-", (contents / "Info.plist").native()},
                            .capture_output = true});
    if (name && name->success()) {
        const std::string_view trimmed = trim_white_space(name->out);
        // An empty answer or a name containing a slash is ignored, so a replacement executable
        // always sits in the same MacOS folder.
        if (!trimmed.empty() && trimmed.find('/') == std::string_view::npos) plan.executable = macos / trimmed;
    }
    return plan;
}

namespace {

fs::path read_own_executable() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

// Read as the program starts: the kernel's link follows the file when it is renamed.
const fs::path started_as = read_own_executable();

}  // namespace

fs::path own_executable() { return started_as; }

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments are separated by NUL. A last piece without one is still taken, and an empty file
    // gives no arguments.
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());  // the program name
    return args;
}

void relaunch_application(CommandRunner& runner) {
    const std::vector<std::string> args = own_arguments();
    const RelaunchPlan plan = relaunch_plan(own_executable(), runner);
    // Buffered output is flushed before the hand-over, since _exit and execv skip the usual flush
    // at exit.
    std::fflush(nullptr);
    if (plan.bundle) {
        std::vector<std::string> open_args{"-n", "-g", plan.bundle->native(), "--args"};
        open_args.insert(open_args.end(), args.begin(), args.end());
        auto opened = runner.run({.program = "/usr/bin/open", .args = std::move(open_args)});
        if (opened && opened->success()) ::_exit(0);
    }
    std::vector<char*> argv;
    std::string program = plan.executable.native();
    argv.push_back(program.data());
    // execv takes non-const char pointers, so the arguments are copied into strings whose buffers
    // may be handed over.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(0);
}

}  // namespace corvane
