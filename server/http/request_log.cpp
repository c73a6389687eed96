#include "http/request_log.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace corvane::server::http {

namespace {

// Long paths are cut so that a line stays one write, which the system keeps whole among the
// lines of other threads.
constexpr std::size_t kMaxLoggedPath = 256;

std::string now_text() {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    return text;
}

void emit(nlohmann::ordered_json line) {
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a log that cannot be written must not stop the service
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string logged_path(const Request& request) {
    return request.path.size() > kMaxLoggedPath ? request.path.substr(0, kMaxLoggedPath) + "…" : request.path;
}

}  // namespace

void log_request(const Request& request, unsigned status, std::uint64_t bytes, std::chrono::steady_clock::duration took) {
    nlohmann::ordered_json line;
    line["time"] = now_text();
    line["method"] = std::string(request.message.method_string());
    line["path"] = logged_path(request);
    line["status"] = status;
    line["ms"] = std::chrono::duration<double, std::milli>(took).count();
    line["bytes"] = bytes;
    emit(std::move(line));
}

void log_failure(const Request& request, std::string_view failure) {
    nlohmann::ordered_json line;
    line["time"] = now_text();
    line["method"] = std::string(request.message.method_string());
    line["path"] = logged_path(request);
    line["failure"] = std::string(failure);
    emit(std::move(line));
}

void log_event(std::string_view event, std::string_view message) {
    nlohmann::ordered_json line;
    line["time"] = now_text();
    line["event"] = std::string(event);
    line["message"] = std::string(message);
    emit(std::move(line));
}

}  // namespace corvane::server::http
