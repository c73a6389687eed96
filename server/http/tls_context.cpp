/*
 * Builds the TLS server context from PEM files, turning each failing step into an Error that names
 * the file and carries the library's message.
 */
#include <openssl/ssl.h>

#include "http/http_server.h"

namespace corvane::server::http {

Result<std::shared_ptr<boost::asio::ssl::context>> tls_context(const std::string& certificate_file,
                                                               const std::string& key_file) {
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    boost::system::error_code ec;
    // Refuses SSLv2, SSLv3, TLS 1.0 and 1.1, which leaves TLS 1.2 and newer; single_dh_use makes a
    // fresh DH key for each handshake.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
    if (ec) return fail(Error::with_cause("Couldn't set up TLS", ec.message()));
    // The file holds the server certificate first, then any intermediates, in PEM.
    context->use_certificate_chain_file(certificate_file, ec);
    if (ec)
        return fail(Error::with_cause("Couldn't read the TLS certificate " + certificate_file, ec.message()));
    context->use_private_key_file(key_file, ssl::context::pem, ec);
    if (ec)
        return fail(Error::with_cause("Couldn't read the TLS key " + key_file, ec.message()));
    // Idle connections keep no read and write buffers, which matters with thousands of them.
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    return context;
}

}  // namespace corvane::server::http
