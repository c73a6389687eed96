// HTTPS when a certificate and key are given.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "server/server_process.h"

namespace corvane::server::kit {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, made by the openssl tool.
void make_certificate(const fs::path& certificate, const fs::path& key) {
    // The key is written unencrypted (-nodes), so the server can read it without a passphrase.
    auto made = fixtures::run_program("/usr/bin/openssl",
                                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                       "-subj", "/CN=127.0.0.1", "-days", "1", "-keyout", key.string(), "-out",
                                       certificate.string()});
    // On failure the message shows what openssl wrote to standard error.
    ASSERT_EQ(made.status, 0) << made.err;
}

TEST(Tls, ServesHttpsWithTheGivenCertificate) {
    fixtures::TempDir folder;
    make_certificate(folder / "cert.pem", folder / "key.pem");
    // Given both files, the server is expected to serve HTTPS only.
    ServerProcess server({"--tls-cert", (folder / "cert.pem").string(), "--tls-key", (folder / "key.pem").string()});
    EXPECT_TRUE(server.url().starts_with("https://127.0.0.1:")) << server.url();
    auto health = http({.url = server.url() + "/healthz"});
    EXPECT_EQ(health.status, 200) << health.failure;
    auto missing = http({.url = server.url() + "/nothing"});
    EXPECT_EQ(missing.status, 404);
    // Errors keep their JSON body over TLS, with the message as a string under "error".
    EXPECT_TRUE(missing.json()["error"].is_string());
    // Plain HTTP to the TLS port gets no answer, and the server goes on.
    EXPECT_EQ(raw_exchange(server.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").find("200 OK"), std::string::npos);
    // After the plain-HTTP attempt is refused, the server must still answer over TLS.
    EXPECT_EQ(http({.url = server.url() + "/healthz"}).status, 200);
    EXPECT_EQ(server.stop(), 0);
}

TEST(Tls, RefusesAKeyOfAnotherCertificate) {
    fixtures::TempDir folder;
    make_certificate(folder / "cert.pem", folder / "key.pem");
    make_certificate(folder / "other.pem", folder / "other-key.pem");
    // Run directly rather than through ServerProcess, so that the exit status and standard error
    // of a failed start can be checked.
    auto run = fixtures::run_program(server_program(), {"--listen", "127.0.0.1:0", "--database", (folder / "a.db").string(),
                                                        "--tls-cert", (folder / "cert.pem").string(), "--tls-key",
                                                        (folder / "other-key.pem").string()});
    // A key that belongs to another certificate must stop the server at start with status 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Couldn't read the TLS key"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("mismatch"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace corvane::server::kit
