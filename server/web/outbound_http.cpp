/*
 * Makes the server's outgoing HTTP requests through libcurl. fetch turns any form fields into a
 * body with url_encode, bounds the time and body size, and returns the status and body.
 * is_secure_or_loopback decides which URLs may carry secrets.
 */
#include "web/outbound_http.h"

#include <curl/curl.h>

namespace corvane::server::web {

namespace {

constexpr std::size_t kMaxBody = 1024 * 1024;

// Returning fewer bytes than offered makes libcurl abort with a write error, so a body over
// kMaxBody fails fetch instead of being cut short.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * count > kMaxBody) return 0;  // stops the transfer
    body->append(data, size * count);
    return size * count;
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Each byte is encoded on its own: "/" gives "%2F", and a two-byte UTF-8 character gives two
    // escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool is_secure_or_loopback(std::string_view url) {
    if (url.starts_with("https://")) return true;
    // Each loopback prefix ends in ':' or '/', so a host such as "localhost.example.org" does not
    // count as loopback.
    for (std::string_view loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                      "http://[::1]:", "http://[::1]/"})
        if (url.starts_with(loopback)) return true;
    return false;
}

Result<OutboundAnswer> fetch(const std::string& url, const FormFields* form) {
    CURL* curl = curl_easy_init();
    if (!curl) return fail("libcurl could not start a request");
    OutboundAnswer answer;
    std::string body;
    if (form) {
        for (const auto& [name, value] : *form) {
            if (!body.empty()) body.push_back('&');
            body += url_encode(name) + "=" + url_encode(value);
        }
    }
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, so a URL taken from a provider's document cannot make
    // libcurl use another scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "corvane-account-server");
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (form) {
        // POSTFIELDS does not copy the data, so body has to live until curl_easy_perform returns,
        // as it does here.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    // Read even after a failed transfer; status stays 0 when no response arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(code));
    return answer;
}

}  // namespace corvane::server::web
