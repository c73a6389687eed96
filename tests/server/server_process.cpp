/*
 * Runs the account server for tests in two ways and talks to it over HTTP. ServerProcess starts
 * the built program on loopback port 0 and reads the first line it prints to learn its address. It
 * keeps the program's standard error in a temporary folder and stops the program when it is
 * destroyed. InProcessServer runs the same HTTP server on threads of the test process: one context
 * accepts and two lane contexts serve. `http` makes one libcurl request and gathers the status,
 * body and lower-cased headers. `raw_exchange` writes bytes to a socket and reads until the server
 * closes or time runs out.
 */
#include "server/server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <curl/curl.h>

#include "kit/temp_folder.h"

namespace corvane::server::kit {

namespace {

// A loaded machine may take a while to start a sanitizer build.
constexpr auto kStartPatience = std::chrono::seconds(60);

// Reads a file whole, in binary; a file that cannot be opened gives an empty string.
std::string read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned short port_of(const std::string& url) {
    return static_cast<unsigned short>(std::stoul(url.substr(url.rfind(':') + 1)));
}

}  // namespace

// The program's path comes from a macro the build defines.
fs::path server_program() { return CORVANE_ACCOUNT_SERVER; }

// Port 0 lets the system choose a free port; the program announces the port it got on its first
// line of standard output, which is why that output is captured here.
ServerProcess::ServerProcess(const std::vector<std::string>& arguments, const fs::path& working_folder)
    : folder_(corvane::kit::temporary_folder("corvane-server-")) {
    // The log lives in the temporary folder, so `log()` still reads it after the program has
    // exited.
    log_file_ = folder_.path() / "stderr.log";

    std::vector<std::string> args{"--listen", "127.0.0.1:0"};
    // A database of its own unless the test names one, never one in the build folder.
    if (std::none_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.starts_with("--database"); }))
        args.insert(args.end(), {"--database", (folder_.path() / "account.db").string()});
    // The relay's upstream stays on this machine: a closed port unless the test names one.
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const std::string& a) { return a.starts_with("--upstream") || a.starts_with("--release-store"); }))
        args.insert(args.end(), {"--upstream", "http://127.0.0.1:9"});
    // The test's own arguments come after the defaults above.
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Standard output goes to a pipe this constructor reads; standard error goes to the log file,
    // so that output never blocks the program.
    auto started = ChildProcess::start({.program = server_program(),
                                        .args = std::move(args),
                                        .working_folder = working_folder,
                                        .output = ChildOutput::capture,
                                        .error_file = log_file_});
    if (!started) throw std::runtime_error("could not start " + server_program().string() + ": " + error_text(started.error()));
    child_.emplace(std::move(*started));

    // Reads until a newline arrives, each poll waiting only for what is left of the 60 s; the loop
    // stops early on timeout, a poll error, end of file or a read error.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + kStartPatience;
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{child_->output_fd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        auto n = ::read(child_->output_fd(), buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string prefix = "listening on ";
    // Without a full "listening on" line the program is killed and the error carries what it
    // printed and its log.
    if (!line.starts_with(prefix) || line.find('\n') == std::string::npos) {
        stop(SIGKILL);
        throw std::runtime_error("the server did not start: " + line + log());
    }
    url_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
    port_ = port_of(url_);
}

// Signal 15 (SIGTERM) with 30 s of patience, the defaults from the declaration.
ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::log() const { return read_whole(log_file_); }

// Resets `child_` after stopping, so a test's own `stop` and the destructor's later call do not
// signal twice; the second call answers -1.
int ServerProcess::stop(int signal, std::chrono::seconds patience) {
    if (!child_) return -1;
    const ProcessOutput ending = child_->stop(signal, patience);
    child_.reset();
    return ending.timed_out ? -1 : ending.status;
}

// Each lane is an io_context given a concurrency hint of 1, and each gets a work guard so its
// `run()` keeps going while no connection is on it.
InProcessServer::InProcessServer(const server::http::Router& router, server::http::Limits limits) {
    std::vector<boost::asio::io_context*> lanes;
    for (int i = 0; i < 2; ++i) {
        lanes_.push_back(std::make_unique<boost::asio::io_context>(1));
        lanes.push_back(lanes_.back().get());
        lane_work_.push_back(boost::asio::make_work_guard(*lanes_.back()));
    }
    server_ = std::make_unique<server::http::HttpServer>(io_, router, limits, nullptr, lanes);
    // Port 0 again: the bound endpoint gives the port that was actually chosen.
    auto bound = server_->listen({boost::asio::ip::make_address("127.0.0.1"), 0});
    if (!bound) throw std::runtime_error(error_text(bound.error()));
    port_ = bound->port();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    // Three threads: the accepting context and one per lane. They start only after `listen`
    // succeeded, so a failed bind throws before any thread exists.
    threads_.emplace_back([this] { io_.run(); });
    for (auto& lane : lanes_) threads_.emplace_back([&lane] { lane->run(); });
}

InProcessServer::~InProcessServer() { stop(); }

// An empty thread list means the server was already stopped. The callback stops every context,
// which ends `run()` despite the work guards, and clearing the jthreads joins them.
void InProcessServer::stop() {
    if (threads_.empty()) return;
    server_->stop([this] {
        io_.stop();
        for (auto& lane : lanes_) lane->stop();
    });
    threads_.clear();
}

// Parses once with exceptions off to test the body, then parses again for the value, so a body
// that is not JSON gives a null value rather than an exception.
nlohmann::json HttpAnswer::json() const {
    return nlohmann::json::parse(body, nullptr, false).is_discarded() ? nlohmann::json() : nlohmann::json::parse(body);
}

namespace {

// Returning the full byte count tells libcurl the whole chunk was taken; a smaller count would
// abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// The status line and the blank line that ends the headers have no colon and are skipped. Names
// are lower-cased and values trimmed of spaces, tabs and the line ending. When a name comes twice,
// the later value replaces the earlier.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* sink) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        (*static_cast<std::map<std::string, std::string>*>(sink))[name] = value;
    }
    return size * count;
}

}  // namespace

HttpAnswer http(const HttpCall& call) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    bool has_type = false;
    for (const auto& h : call.headers) {
        headers = curl_slist_append(headers, h.c_str());
        // Compares the first 13 characters without regard to case, so "content-type: text/plain"
        // counts and keeps the JSON default below from being added.
        if (h.size() >= 13 && strncasecmp(h.c_str(), "content-type:", 13) == 0) has_type = true;
    }
    if (call.token) headers = curl_slist_append(headers, ("Authorization: Bearer " + *call.token).c_str());
    if (call.body && !has_type) headers = curl_slist_append(headers, "Content-Type: application/json");
    // An "Expect:" header with no value stops libcurl from sending "Expect: 100-continue" and
    // waiting before it sends a body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    // The method is sent as given, so tests can use any verb, including a malformed one.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.body) {
        // libcurl does not copy POSTFIELDS; the body is `call`'s own string, which lives until
        // this function returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    // A 60 s limit on the whole request, so a hung server fails the test rather than stalling it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // No signals from libcurl, as needed when tests run requests on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    CURLcode code = curl_easy_perform(curl);
    // The status is read only when a response arrived; on failure it stays 0 and `failure` holds
    // libcurl's text.
    if (code == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    } else {
        answer.failure = curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// The JSON is serialized here and goes out with the application/json type that `http` adds when
// none is given.
HttpAnswer post_json(const std::string& url, const nlohmann::json& body, std::optional<std::string> token) {
    return http({.method = "POST", .url = url, .body = body.dump(), .token = std::move(token)});
}

// Sends bytes that need not be valid HTTP. The answer is everything received until the server
// closes, a receive error, or `patience` runs out; a refused connection gives an empty string.
std::string raw_exchange(unsigned short port, const std::string& bytes, std::chrono::milliseconds patience) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the server may answer and close before taking it all
            sent += static_cast<std::size_t>(n);
        }
        // The deadline starts after sending, so a slow send does not use up the time left for
        // reading the answer.
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    // May be partial when `patience` ran out before the server closed.
    return received;
}

}  // namespace corvane::server::kit
