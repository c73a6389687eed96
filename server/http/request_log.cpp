#include "http/request_log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "support/json_write.h"

namespace corvane::server::http {

namespace {

// Long paths are cut so that a line stays short.
constexpr std::size_t kMaxLoggedPath = 256;
// Lines waiting for the writer, at most: past this, request threads wait as they would on a
// standard error nobody reads.
constexpr std::size_t kMaxPending = 1u << 20;
// After each write the writer lets lines gather this long, so a busy server pays one write and
// no wake-up per many lines, while a quiet one still logs at once.
constexpr auto kGather = std::chrono::milliseconds(2);

// One thread writes the log, so request threads never contend for the file or make a system call
// for it: under load, the lines of many requests go out in one write, each line whole.
class LogWriter {
public:
    static LogWriter& instance() {
        // Never destroyed: threads still running at exit may log, and must not find it gone.
        static LogWriter* writer = [] {
            auto* made = new LogWriter();
            std::atexit([] { instance().flush(); });
            return made;
        }();
        return *writer;
    }

    void add(std::string_view line) {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return pending_.size() < kMaxPending; });
        pending_ += line;
        if (asleep_) {
            asleep_ = false;
            arrived_.notify_one();
        }
    }

    // Returns once every line added before the call is written (or found unwritable).
    void flush() {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return pending_.empty() && !writing_; });
    }

private:
    LogWriter() : thread_([this] { run(); }) { thread_.detach(); }

    void run() {
        std::string batch;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                asleep_ = true;
                arrived_.wait(lock, [&] { return !pending_.empty(); });
                asleep_ = false;
            }
            batch.clear();
            batch.swap(pending_);
            writing_ = true;
            drained_.notify_all();
            lock.unlock();
            write_all(batch);
            lock.lock();
            writing_ = false;
            if (pending_.empty()) drained_.notify_all();
            lock.unlock();
            std::this_thread::sleep_for(kGather);
            lock.lock();
        }
    }

    static void write_all(std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // a log that cannot be written must not stop the service
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable drained_;
    std::string pending_;
    bool writing_ = false;
    bool asleep_ = false;  // waiting for a line, not gathering: the next line wakes it
    std::thread thread_;
};

// "2026-12-17T07:06:27.123Z"; the part up to the seconds changes once a second, so each
// thread keeps it.
void append_now(std::string& out) {
    auto now = std::chrono::system_clock::now();
    auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count();
    thread_local std::time_t kept_second = -1;
    thread_local char kept_text[64];
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    if (t != kept_second) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::snprintf(kept_text, sizeof kept_text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        kept_second = t;
    }
    char text[8];
    std::snprintf(text, sizeof text, ".%03dZ", static_cast<int>(millis));
    out += kept_text;
    out += text;
}

template <class Number>
void append_number(std::string& out, Number value) {
    char text[32];
    auto [end, ignored] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

// `{"time":"…","name":` — every line starts with the time.
void begin_line(std::string& line, std::string_view first_key) {
    line += R"({"time":")";
    append_now(line);
    line += R"(",")";
    line += first_key;
    line += R"(":)";
}

void append_field(std::string& line, std::string_view key) {
    line += R"(,")";
    line += key;
    line += R"(":)";
}

void append_method_and_path(std::string& line, const Request& request) {
    begin_line(line, "method");
    json::append_escaped(line, request.message.method_string());
    append_field(line, "path");
    if (request.path.size() > kMaxLoggedPath) {
        json::append_escaped(line, request.path.substr(0, kMaxLoggedPath) + "…");
    } else {
        json::append_escaped(line, request.path);
    }
}

void emit(std::string& line) {
    line += "}\n";
    LogWriter::instance().add(line);
}

}  // namespace

void log_request(const Request& request, unsigned status, std::uint64_t bytes, std::chrono::steady_clock::duration took) {
    std::string line;
    line.reserve(160);
    append_method_and_path(line, request);
    append_field(line, "status");
    append_number(line, status);
    append_field(line, "ms");
    // Microseconds are the finest a reader of this log can use.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    append_number(line, static_cast<double>(micros) / 1000.0);
    append_field(line, "bytes");
    append_number(line, bytes);
    emit(line);
}

void log_failure(const Request& request, std::string_view failure) {
    std::string line;
    append_method_and_path(line, request);
    append_field(line, "failure");
    json::append_escaped(line, failure);
    emit(line);
}

void log_event(std::string_view event, std::string_view message) {
    std::string line;
    begin_line(line, "event");
    json::append_escaped(line, event);
    append_field(line, "message");
    json::append_escaped(line, message);
    emit(line);
}

void flush_log() { LogWriter::instance().flush(); }

}  // namespace corvane::server::http
