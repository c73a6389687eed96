// Everything the server answers, in one place: each part of the server adds its paths here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "api/account_api.h"
#include "api/app_ids.h"
#include "http/router.h"
#include "options.h"
#include "relay/relay_service.h"
#include "storage/account_store.h"
#include "support/error.h"
#include "web/web_pages.h"
#include "web/web_setup.h"

namespace corvane::server {

// What the handlers share. Filled before the first request; afterwards only `public_url` is set,
// once, before the address is announced.
struct Services {
    Options options;
    // Where browsers reach the server (the device page's address is built from it).
    std::string public_url;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<AppSource> apps;
    std::function<Time()> now;
    // Where handlers wait for the database, off the connections' threads.
    std::unique_ptr<boost::asio::thread_pool> pool;
    std::unique_ptr<ApiContext> api;
    web::WebServices web;
    std::unique_ptr<web::WebPages> pages;
    // The release relay below "/gh", whose catalog also names the app ids.
    std::unique_ptr<relay::RelayService> relay;
};

// Opens the database and starts the relay, which loads the catalog that `options` name.
[[nodiscard]] Result<std::unique_ptr<Services>> open_services(const Options& options);

// Handlers keep a reference to `services`, which must outlive the router.
[[nodiscard]] Status add_routes(http::Router& router, Services& services);

}  // namespace corvane::server
