// Test helpers for the account server: the real program started on a free loopback port, the
// same server run inside the test process (for an injected clock or router), and a small HTTP
// client that returns whatever came back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "http/http_server.h"
#include "http/router.h"
#include "platform/child_process.h"
#include "support/temporary_folder.h"

namespace corvane::server::kit {

namespace fs = std::filesystem;

// The built corvane-account-server.
fs::path server_program();

// Starts the program with `--listen 127.0.0.1:0` and `arguments` in `working_folder`, and waits
// for its "listening on …" line. Without a --database argument it gets a fresh SQLite file in
// `folder()`. Standard error goes to a file that `log()` reads. The destructor stops it with
// SIGTERM (SIGKILL if it lingers) and removes `folder()`.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& arguments = {}, const fs::path& working_folder = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // "http://127.0.0.1:PORT", from the program's first line.
    const std::string& url() const { return url_; }
    unsigned short port() const { return port_; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // The program's own temporary folder: its log and, by default, its database.
    const fs::path& folder() const { return folder_.path(); }
    // Everything the program wrote to standard error so far.
    std::string log() const;
    // Sends `signal` and waits for the exit; answers the exit status, 128 + signal, or -1 when
    // it had to be killed after `patience`.
    int stop(int signal = 15, std::chrono::seconds patience = std::chrono::seconds(30));

private:
    // Declared first: the folder goes only after the program that writes into it has ended.
    TemporaryFolder folder_;
    fs::path log_file_;
    std::optional<ChildProcess> child_;
    std::string url_;
    unsigned short port_ = 0;
};

// The server inside the test process on 127.0.0.1 with a free port: one thread accepts, and
// connections take turns on two lanes of a thread each, as the program runs them.
class InProcessServer {
public:
    explicit InProcessServer(const server::http::Router& router, server::http::Limits limits = {});
    // Stops it if a test has not.
    ~InProcessServer();
    // Stops serving: waits for the requests in flight, then ends the threads. Its executors
    // stay until the destructor, so a task of another pool that still hands an answer back to
    // one of them finds it: stop, end such pools, then destroy.
    void stop();
    const std::string& url() const { return url_; }
    unsigned short port() const { return port_; }
    server::http::HttpServer& http() { return *server_; }

private:
    // The lanes go after `io`, which may hold an accept made for one of them.
    std::vector<std::unique_ptr<boost::asio::io_context>> lanes_;
    boost::asio::io_context io_;
    // Runs until the server is destroyed: a test may stop the server and wait for it to drain
    // before the destructor stops it again.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_work_ = boost::asio::make_work_guard(io_);
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> lane_work_;
    std::unique_ptr<server::http::HttpServer> server_;
    std::vector<std::jthread> threads_;
    std::string url_;
    unsigned short port_ = 0;
};

struct HttpAnswer {
    long status = 0;  // 0 when no answer came
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string failure;                         // the client's text when no answer came
    nlohmann::json json() const;                 // null when the body is not JSON
};

struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> body;  // sent as application/json unless a Content-Type is given
    std::vector<std::string> headers;  // "Name: value"
    std::optional<std::string> token;  // sent as "Authorization: Bearer …"
};

HttpAnswer http(const HttpCall& call);
// POST of a JSON body, the launcher's way of calling.
HttpAnswer post_json(const std::string& url, const nlohmann::json& body, std::optional<std::string> token = {});

// Raw bytes to host:port on loopback; answers what the server sent until it closed or
// `patience` passed.
std::string raw_exchange(unsigned short port, const std::string& bytes,
                         std::chrono::milliseconds patience = std::chrono::seconds(20));

}  // namespace corvane::server::kit
