// A CommandRunner whose calls tests script and check with GoogleMock.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/process.h"

namespace corvane {

class MockCommandRunner : public CommandRunner {
public:
    MOCK_METHOD(Result<ProcessOutput>, run, (const ProcessRequest& request), (override));
};

// Matches a request by its program, its exact arguments and whether output is captured.
MATCHER_P3(IsRequest, program, args, capture_output, "") {
    return arg.program == program && arg.args == std::vector<std::string>(args) &&
           arg.capture_output == capture_output;
}

inline void PrintTo(const ProcessRequest& request, std::ostream* os) {
    *os << request.program;
    for (const auto& a : request.args) *os << " [" << a << "]";
    *os << (request.capture_output ? " (captured)" : "");
}

inline Result<ProcessOutput> exited(int status, std::string err = {}) {
    return ProcessOutput{.status = status, .out = {}, .err = std::move(err)};
}

// The script path inside the administrator AppleScript line, unescaped again.
inline std::filesystem::path admin_script_path_of(const std::string& applescript) {
    const std::string open = "quoted form of \"";
    const auto begin = applescript.find(open) + open.size();
    const auto end = applescript.rfind("\" with prompt");
    std::string path;
    for (auto i = begin; i < end; ++i) {
        if (applescript[i] == '\\') ++i;
        path += applescript[i];
    }
    return path;
}

}  // namespace corvane
