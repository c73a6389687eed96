// The launcher's API served in-process over a fresh SQLite database, with a clock the test moves
// and a small catalog: "alpha" (once "old-alpha"), "beta" and "gamma".
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "api/account_api.h"
#include "kit/temp_folder.h"
#include "server/server_process.h"
#include "storage/account_store.h"

namespace corvane::server::kit {

class ApiServer {
public:
    ApiServer();
    ~ApiServer();

    const std::string& url() const { return http_->url(); }
    server::AccountStore& store() { return *store_; }
    const fs::path& database_file() const { return database_file_; }
    static constexpr const char* public_url = "https://accounts.corvane.example";

    server::Time now() const { return server::Time(std::chrono::seconds(clock_.load())); }
    void advance(std::chrono::seconds by) { clock_ += by.count(); }

    // A user signed in through the device road (the browser's confirmation done on the store),
    // with the flags given; answers the token.
    std::string sign_in(const std::string& email, bool admin = false, bool all = false);

private:
    // First, so that it goes last: after the database and the server that use it.
    corvane::kit::TempFolder folder_{};
    fs::path database_file_;
    std::atomic<std::int64_t> clock_;
    std::unique_ptr<server::AccountStore> store_;
    std::unique_ptr<server::AppSource> apps_;
    std::string public_url_ = public_url;
    boost::asio::thread_pool pool_{2};
    std::unique_ptr<server::ApiContext> context_;
    server::http::Router router_;
    std::unique_ptr<InProcessServer> http_;
};

}  // namespace corvane::server::kit
