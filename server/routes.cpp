/*
 * Builds the shared Services, then registers every handler on a router. open_services fills the
 * members in this order: the account store, the app source, the web services, the clock and the
 * thread pool. It returns the first error it meets. add_routes dereferences those members to build
 * the API context and the web pages, so it must run after a successful open_services.
 */
#include "routes.h"

namespace corvane::server {

Result<std::unique_ptr<Services>> open_services(const Options& options) {
    auto services = std::make_unique<Services>();
    services->options = options;
    auto store = AccountStore::open(options.database);
    if (!store) return fail(store.error());
    services->store = std::move(*store);
    auto apps = catalog_app_source(options.catalog.value_or(""));
    if (!apps) return fail(apps.error());
    services->apps = std::move(*apps);
    auto web = web::web_services(options.web);
    if (!web) return fail(web.error());
    services->web = std::move(*web);
    // The clock is cut down to whole seconds before handlers see it.
    services->now = [] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); };
    // As many threads as database connections: a thread never waits for a connection.
    services->pool = std::make_unique<boost::asio::thread_pool>(Database::default_pool_size);
    return services;
}

Status add_routes(http::Router& router, Services& services) {
    router.route(http::beast_http::verb::get, "/healthz",
                 http::Answer([](const http::Request&) {
                     return http::json_response(http::beast_http::status::ok, {{"status", "ok"}});
                 }));
    services.api.reset(new ApiContext{.store = *services.store,
                                      .apps = *services.apps,
                                      .now = services.now,
                                      .public_url = services.public_url,
                                      .pool = *services.pool});
    add_account_api(router, *services.api);
    // public_url is passed as a lambda that reads services.public_url on each call, so the pages
    // see an address set after listening.
    auto pages = web::WebPages::create({.public_url = [&services] { return services.public_url; }}, *services.store,
                                       *services.web.mailer, services.web.openid.get(), *services.apps, services.now);
    if (!pages) return fail(pages.error());
    services.pages = std::move(*pages);
    services.pages->add_routes(router, *services.pool);
    return {};
}

}  // namespace corvane::server
