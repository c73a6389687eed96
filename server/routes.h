// Everything the server answers, in one place: each part of the server adds its paths here.
#pragma once

#include <string>

#include "http/router.h"
#include "options.h"
#include "support/error.h"

namespace corvane::server {

// What the handlers share. Filled before the first request and read-only afterwards.
struct Services {
    Options options;
    // Where browsers reach the server (the device page's address is built from it).
    std::string public_url;
};

// Handlers keep a reference to `services`, which must outlive the router.
Status add_routes(http::Router& router, const Services& services);

}  // namespace corvane::server
