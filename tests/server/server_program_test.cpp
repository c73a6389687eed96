// The program as its operator meets it: the command line, the first line of output, the log and
// the stop on a signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <sstream>

#include "fixtures/fixtures.h"
#include "server/server_process.h"

namespace corvane::server::kit {
namespace {

// `--help` exits 0 with the usage on standard output. Each bad command line must exit with its
// status, name the problem on standard error and print nothing on standard output.
TEST(ServerProgram, HelpAndBadCommandLines) {
    auto help = fixtures::run_program(server_program(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: corvane-account-server"), std::string::npos);
    EXPECT_NE(help.out.find("--listen HOST:PORT"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 for command lines that are malformed as options, such as an unknown option, a
    // missing value or a lone TLS flag; status 1 for values that parse but cannot be used, such as
    // a port above 65535, a host name where an address is needed, unreadable files, or an unknown
    // command.
    std::vector<Case> cases = {
        {{"--bogus"}, 2, "Unknown option --bogus"},
        {{"--listen"}, 2, "needs a value"},
        {{"--help=yes"}, 2, "takes no value"},
        {{"--tls-cert", "x.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--listen", "nowhere"}, 1, "is not HOST:PORT"},
        {{"--listen", "127.0.0.1:99999"}, 1, "is not HOST:PORT"},
        {{"--listen", "example:80"}, 1, "does not name an IP address"},
        {{"--tls-cert", "/missing.pem", "--tls-key", "/missing.key"}, 1, "Couldn't read the TLS certificate"},
        {{"frobnicate"}, 1, "Unknown command frobnicate"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's first argument, since the loop runs all cases in one
        // test.
        SCOPED_TRACE(c.args.front());
        auto run = fixtures::run_program(server_program(), c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Both signals must end the program with exit status 0, after it announced a loopback address and
// answered the health check with {"status":"ok"}.
TEST(ServerProgram, AnnouncesItsAddressServesAndStopsOnSignals) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        EXPECT_TRUE(server.url().starts_with("http://127.0.0.1:"));
        EXPECT_NE(server.port(), 0);
        auto health = http({.url = server.url() + "/healthz"});
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.json(), nlohmann::json({{"status", "ok"}}));
        EXPECT_EQ(server.stop(signal), 0);
    }
}

// Secrets go in through the query, a cookie, a bearer token and a JSON body; none may appear
// anywhere in standard error after the program stops.
TEST(ServerProgram, LogsOneJsonLinePerRequestWithoutSecrets) {
    ServerProcess server;
    http({.url = server.url() + "/healthz?code=QUERY-SECRET", .headers = {"Cookie: session=COOKIE-SECRET"},
          .token = "TOKEN-SECRET"});
    http({.method = "POST", .url = server.url() + "/missing", .body = R"({"device_code":"BODY-SECRET"})"});
    EXPECT_EQ(server.stop(), 0);

    std::string log = server.log();
    for (const char* secret : {"QUERY-SECRET", "TOKEN-SECRET", "COOKIE-SECRET", "BODY-SECRET"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // Keyed by path: connections are served on several threads, so a line may reach the log
    // after the line of a request that came later.
    std::map<std::string, nlohmann::json> requests;
    std::istringstream lines(log);
    // Every log line must parse as JSON; only lines with a "status" field describe requests, and
    // the others are skipped.
    for (std::string line; std::getline(lines, line);) {
        auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(entry.is_discarded()) << line;
        if (entry.contains("status")) requests[entry.value("path", "")] = entry;
    }
    // Exactly the two requests made above, so each request is logged once.
    ASSERT_EQ(requests.size(), 2u) << log;
    const auto& health = requests["/healthz"];
    EXPECT_EQ(health["method"], "GET");
    EXPECT_EQ(health["status"], 200);
    // The byte count must be an unsigned number and the duration any number.
    EXPECT_TRUE(health["bytes"].is_number_unsigned());
    EXPECT_TRUE(health["ms"].is_number());
    EXPECT_EQ(requests["/missing"]["method"], "POST");
    EXPECT_EQ(requests["/missing"]["status"], 404);
}

}  // namespace
}  // namespace corvane::server::kit
