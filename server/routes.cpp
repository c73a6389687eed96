#include "routes.h"

namespace corvane::server {

Status add_routes(http::Router& router, const Services&) {
    router.route(http::beast_http::verb::get, "/healthz",
                 http::Answer([](const http::Request&) {
                     return http::json_response(http::beast_http::status::ok, {{"status", "ok"}});
                 }));
    return {};
}

}  // namespace corvane::server
