#include "server/web/openid_provider_double.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <httplib.h>

#include "web/secrets.h"

namespace corvane::server::kit {

using nlohmann::json;
using web::base64url_encode;

namespace {

// With pad 0 the bytes are the number's own minimal length; a non-zero pad left-fills with zeros
// to exactly that many bytes.
std::string bn_bytes(EVP_PKEY* pkey, const char* name, int pad = 0) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    std::string out(pad ? pad : BN_num_bytes(bn), '\0');
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
    BN_free(bn);
    return out;
}

}  // namespace

SigningKey::SigningKey(Kind kind, std::string kid) : kind_(kind), kid_(std::move(kid)) {
    // RSA keys are 2048-bit; every other kind is a P-256 EC key.
    pkey_ = kind == Kind::rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
}

// The moved-from key gives up its pointer, so only one destructor frees the EVP_PKEY.
SigningKey::SigningKey(SigningKey&& other) noexcept : kind_(other.kind_), kid_(std::move(other.kid_)), pkey_(other.pkey_) {
    other.pkey_ = nullptr;
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

json SigningKey::jwk() const {
    auto* pkey = static_cast<EVP_PKEY*>(pkey_);
    if (kind_ == Kind::rsa)
        return {{"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"kid", kid_},
                {"n", base64url_encode(bn_bytes(pkey, OSSL_PKEY_PARAM_RSA_N))},
                {"e", base64url_encode(bn_bytes(pkey, OSSL_PKEY_PARAM_RSA_E))}};
    // EC coordinates are padded to 32 bytes, because a coordinate with leading zero bytes would
    // otherwise come out shorter than the fixed P-256 width.
    return {{"kty", "EC"}, {"use", "sig"}, {"alg", "ES256"}, {"kid", kid_}, {"crv", "P-256"},
            {"x", base64url_encode(bn_bytes(pkey, OSSL_PKEY_PARAM_EC_PUB_X, 32))},
            {"y", base64url_encode(bn_bytes(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, 32))}};
}

// Fields in header_extra replace alg, typ or kid of the same name, so a test can hand out a token
// whose header disagrees with its key.
std::string SigningKey::sign(const json& claims, const json& header_extra) const {
    json header = {{"alg", alg()}, {"typ", "JWT"}, {"kid", kid_}};
    header.update(header_extra);
    const std::string signed_part = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    auto* pkey = static_cast<EVP_PKEY*>(pkey_);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t size = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
    // The first call, with no output buffer, only reports the largest size a signature can take.
    EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    std::string signature(size, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size());
    // ECDSA DER signatures vary in length, so the size from the second call may be smaller than
    // the first.
    signature.resize(size);
    EVP_MD_CTX_free(ctx);
    if (kind_ == Kind::ec) {
        // OpenSSL writes DER; JWS wants r and s side by side, 32 bytes each.
        const auto* p = reinterpret_cast<const unsigned char*>(signature.data());
        // The DER SEQUENCE of two INTEGERs is split into r and s, and each is left-padded to 32
        // bytes, giving 64 bytes in all.
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(signature.size()));
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
        ECDSA_SIG_free(sig);
        signature = raw;
    }
    return signed_part + "." + base64url_encode(signature);
}

struct OpenIdProviderDouble::Impl {
    std::string client_id;
    std::string client_secret;
    SigningKey rsa{SigningKey::Kind::rsa, "rsa-1"};
    SigningKey ec{SigningKey::Kind::ec, "ec-1"};
    // Has the same kid as the listed RSA key but is never served by /jwks, so any token it signs
    // fails to verify against the published key.
    SigningKey stranger{SigningKey::Kind::rsa, "rsa-1"};
    httplib::Server http;
    std::thread thread;
    mutable std::mutex mutex;
    TokenPlan plan;
    struct Grant {
        std::string redirect_uri, nonce, challenge;
    };
    std::map<std::string, Grant> codes;
    // Counts only the successful trades at /token; refused requests leave it unchanged.
    int issued = 0;
    std::string refusal;
};

OpenIdProviderDouble::OpenIdProviderDouble(std::string client_id, std::string client_secret)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.client_id = std::move(client_id);
    d.client_secret = std::move(client_secret);
    // Binding happens here, before the handlers are set up, so the port is known and issuer_ can
    // go into the discovery document.
    const int port = d.http.bind_to_any_port("127.0.0.1");
    issuer_ = "http://127.0.0.1:" + std::to_string(port);

    // Captures this only to read issuer_, which is set before the server thread starts.
    d.http.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
        const json doc = {{"issuer", issuer_},
                          {"authorization_endpoint", issuer_ + "/authorize"},
                          {"token_endpoint", issuer_ + "/token"},
                          {"jwks_uri", issuer_ + "/jwks"},
                          {"response_types_supported", {"code"}},
                          {"id_token_signing_alg_values_supported", {"RS256", "ES256"}}};
        res.set_content(doc.dump(), "application/json");
    });
    d.http.Get("/jwks", [&d](const httplib::Request&, httplib::Response& res) {
        res.set_content(json{{"keys", {d.rsa.jwk(), d.ec.jwk()}}}.dump(), "application/json");
    });
    d.http.Get("/authorize", [&d](const httplib::Request& req, httplib::Response& res) {
        // A request is refused unless it carries the right client id, response_type code, method
        // S256 and a non-empty challenge.
        if (req.get_param_value("client_id") != d.client_id || req.get_param_value("response_type") != "code" ||
            req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty()) {
            res.status = 400;
            res.set_content("bad authorization request", "text/plain");
            return;
        }
        const std::string code = web::random_token(16);
        {
            std::lock_guard lock(d.mutex);
            // Taken under the mutex because httplib runs handlers on its own worker threads.
            d.codes[code] = {req.get_param_value("redirect_uri"), req.get_param_value("nonce"),
                             req.get_param_value("code_challenge")};
        }
        res.status = 302;
        // The state value is query-encoded before it is sent back; the redirect address is used
        // exactly as the request gave it.
        res.set_header("Location", req.get_param_value("redirect_uri") + "?code=" + code +
                                       "&state=" + httplib::detail::encode_query_param(req.get_param_value("state")));
    });
    d.http.Post("/token", [this, &d](const httplib::Request& req, httplib::Response& res) {
        // The lock is held for the whole exchange, so a plan() call cannot change the plan partway
        // through building one token.
        std::lock_guard lock(d.mutex);
        auto refuse = [&](std::string why) {
            d.refusal = why;
            res.status = 400;
            res.set_content(json{{"error", "invalid_grant"}, {"error_description", why}}.dump(), "application/json");
        };
        // The checks run in a fixed order, and each refusal records its reason for last_refusal().
        const auto found = d.codes.find(req.get_param_value("code"));
        if (req.get_param_value("grant_type") != "authorization_code") return refuse("grant type");
        if (req.get_param_value("client_id") != d.client_id || req.get_param_value("client_secret") != d.client_secret)
            return refuse("client");
        if (found == d.codes.end()) return refuse("unknown code");
        const Impl::Grant grant = found->second;
        // The code is spent here, before the redirect and verifier checks, so a code that fails a
        // later check cannot be tried again.
        d.codes.erase(found);
        if (req.get_param_value("redirect_uri") != grant.redirect_uri) return refuse("redirect_uri");
        // PKCE S256: the base64url SHA-256 of the verifier must equal the challenge stored at
        // /authorize.
        if (base64url_encode(web::sha256(req.get_param_value("code_verifier"))) != grant.challenge)
            return refuse("code_verifier");
        const TokenPlan& plan = d.plan;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        const json claims = {{"iss", plan.issuer.value_or(issuer_)},
                             {"sub", "subject-" + plan.email},
                             {"aud", plan.audience.value_or(d.client_id)},
                             {"iat", now},
                             {"exp", now + plan.lifetime.count()},
                             {"nonce", plan.nonce.value_or(grant.nonce)},
                             {"email", plan.email},
                             {"email_verified", plan.email_verified}};
        // foreign_key takes precedence over ec_key; when neither is set, the listed RSA key signs.
        const SigningKey& key = plan.foreign_key ? d.stranger : plan.ec_key ? d.ec : d.rsa;
        ++d.issued;
        res.set_content(json{{"access_token", "unused"}, {"token_type", "Bearer"}, {"id_token", key.sign(claims)}}.dump(),
                        "application/json");
    });
    // listen_after_bind blocks until stop(), so it runs on its own thread, and the constructor
    // waits for it to be running before returning.
    d.thread = std::thread([&d] { d.http.listen_after_bind(); });
    while (!d.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

OpenIdProviderDouble::~OpenIdProviderDouble() {
    // stop() ends the listen loop on the server thread; until it does, join would wait forever.
    impl_->http.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void OpenIdProviderDouble::plan(TokenPlan plan) {
    std::lock_guard lock(impl_->mutex);
    impl_->plan = std::move(plan);
}

int OpenIdProviderDouble::tokens_issued() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->issued;
}

std::string OpenIdProviderDouble::last_refusal() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refusal;
}

}  // namespace corvane::server::kit
