// GET /gh/…: the relay on the server's router. Answers that need the upstream are waited for on
// the relay's own threads; asset bytes go from the upstream's transfer straight to the
// connection, each piece taken only once the previous one is out, so a slow client slows its
// download and a client that goes away ends its upstream transfer.
#pragma once

#include <functional>
#include <string_view>

#include "http/router.h"
#include "relay/relay_service.h"

namespace corvane::relay {

// The caller behind a bearer token ("" when the request carries none).
using ViewerOfToken = std::function<Result<Viewer>(std::string_view token)>;

void add_relay_routes(server::http::Router& router, RelayService& service, ViewerOfToken viewer_of);

}  // namespace corvane::relay
