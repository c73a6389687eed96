// The launcher's JSON paths: device sign-in, the account, sign-out and access requests.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "api/app_ids.h"
#include "http/router.h"
#include "storage/account_store.h"

namespace corvane::server {

struct ApiContext {
    AccountStore& store;
    const AppSource& apps;
    std::function<Time()> now;
    // Read at each request: it is known only once the server listens.
    const std::string& public_url;
    // Where the store's calls wait for the database.
    boost::asio::thread_pool& pool;
};

// The handlers keep a reference to `context`, which must outlive the router.
void add_account_api(http::Router& router, const ApiContext& context);

}  // namespace corvane::server
