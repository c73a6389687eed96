#include "serve.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_server.h"
#include "http/request_log.h"
#include "routes.h"

namespace corvane::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Every open connection holds a descriptor; the soft limit is often far below what the system
// allows this process.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Ended sign-ins, sessions and counters would otherwise pile up in the database.
asio::awaitable<void> purge_now_and_then(Services& services) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto purged = co_await asio::co_spawn(
            *services.pool, [&]() -> asio::awaitable<Status> { co_return services.store->purge_expired(services.now()); },
            asio::use_awaitable);
        if (!purged) http::log_event("purge failed", error_text(purged.error()));
        timer.expires_after(std::chrono::minutes(10));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

Result<tcp::endpoint> parse_listen_address(const std::string& text) {
    auto invalid = [&] { return fail("The listen address " + text + " is not HOST:PORT"); };
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return invalid();
    std::string host = text.substr(0, colon);
    std::string port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos)
        return invalid();
    unsigned long port = std::stoul(port_text);
    if (port > 65535) return invalid();
    if (host == "localhost") host = "127.0.0.1";
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return fail("The listen address " + text + " does not name an IP address");
    return tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string endpoint_url(const tcp::endpoint& endpoint, bool tls) {
    std::string host = endpoint.address().to_string();
    if (endpoint.address().is_v6()) host = "[" + host + "]";
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(endpoint.port());
}

Status serve(const Options& options) {
    auto where = parse_listen_address(options.listen);
    if (!where) return fail(where.error());
    std::shared_ptr<asio::ssl::context> tls;
    if (options.tls_cert) {
        auto context = http::tls_context(*options.tls_cert, *options.tls_key);
        if (!context) return fail(context.error());
        tls = *context;
    }

    ::signal(SIGPIPE, SIG_IGN);
    raise_descriptor_limit();

    // One lane per core serves the connections; `io` only accepts, catches signals and keeps
    // the timers, so one thread runs it.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Declared first, so they go last: `io` may hold an accept made for one of them.
    std::vector<std::unique_ptr<asio::io_context>> lanes;
    std::vector<asio::io_context*> lane_list;
    // A lane without connections would otherwise find no work and return at once.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> lane_work;
    for (unsigned i = 0; i < cores; ++i) {
        lanes.push_back(std::make_unique<asio::io_context>(1));
        lane_list.push_back(lanes.back().get());
        lane_work.push_back(asio::make_work_guard(*lanes.back()));
    }
    asio::io_context io(1);
    // Signals are caught before the address is announced, so a stop sent right after it is
    // never lost.
    asio::signal_set signals(io, SIGINT, SIGTERM);

    auto opened = open_services(options);
    if (!opened) return fail(opened.error());
    Services& services = **opened;
    http::Router router;
    if (auto added = add_routes(router, services); !added) return added;

    http::HttpServer server(io, router, http::Limits{}, tls, lane_list);
    auto bound = server.listen(*where);
    if (!bound) return fail(bound.error());
    services.public_url = options.public_url.value_or(endpoint_url(*bound, tls != nullptr));

    std::printf("listening on %s\n", endpoint_url(*bound, tls != nullptr).c_str());
    std::fflush(stdout);
    http::log_event("started", "listening on " + endpoint_url(*bound, tls != nullptr));

    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) return;
        http::log_event("stopping", "finishing the requests in flight");
        server.stop([&io, &lanes] {
            io.stop();
            for (auto& lane : lanes) lane->stop();
        });
    });
    asio::co_spawn(io, purge_now_and_then(services), asio::detached);

    std::vector<std::jthread> lane_threads;
    for (auto& lane : lanes) lane_threads.emplace_back([&lane] { lane->run(); });
    io.run();
    lane_threads.clear();
    services.pool->join();
    http::log_event("stopped", "");
    http::flush_log();
    return {};
}

}  // namespace corvane::server
