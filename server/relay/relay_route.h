// GET /gh/…: the relay on the server's router. The upstream is waited for on the relay's own
// threads, and asset bytes are written to the client one piece at a time, each piece asked for
// only once the previous one is out, so a slow client slows its download and a client that goes
// away ends its upstream transfer.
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
