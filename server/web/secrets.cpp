/*
 * Makes secrets from the OpenSSL random generator and turns bytes into text and back. random_token
 * and random_code both draw from fill_random, which throws instead of returning weak bytes. One
 * private encoder serves both base64 alphabets, while the decoder reads only the URL-safe one in
 * kBase64Url. sha256 and constant_time_equal let callers keep a secret as its digest and compare
 * the two.
 */
#include "web/secrets.h"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace corvane::server::web {

namespace {

constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void fill_random(unsigned char* out, std::size_t size) {
    // Without the system generator no secret may be made at all; going on would hand out
    // guessable sessions.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("no random bytes");
}

}  // namespace

std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    fill_random(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
    return base64url_encode(raw);
}

std::string random_code(std::size_t length, std::string_view alphabet) {
    // Only byte values below limit are used, so every letter owns the same number of them. With a
    // 20-letter alphabet, 256 % 20 = 16 and limit = 240, so each letter owns 12 of the values
    // 0..239 and bytes 240..255 are dropped.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string code;
    // Because bytes are dropped, one pool of 32 may fall short, so pools are drawn until length
    // letters are kept. A length of 0 returns an empty string without drawing.
    while (code.size() < length) {
        std::array<unsigned char, 32> pool{};
        fill_random(pool.data(), pool.size());
        for (unsigned char b : pool) {
            if (b >= limit) continue;
            code.push_back(alphabet[b % alphabet.size()]);
            if (code.size() == length) break;
        }
    }
    return code;
}

std::string sha256(std::string_view text) {
    std::string digest(32, '\0');
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
               nullptr);
    digest.resize(size);
    return digest;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
    }
    // One or two leftover bytes give two or three characters, plus "==" or "=" when padded. For
    // example, the single byte "a" (0x61) encodes to "YQ".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
        if (pad) out.append(rest == 2 ? "=" : "==");
    }
    return out;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kBase64Url, false); }

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Four characters carry three bytes. A lone leftover character holds only 6 bits, not a whole
    // byte, so it is refused. Leftovers of 2 or 3 characters give 1 or 2 bytes.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto index = kBase64Url.find(c);
        if (index == std::string_view::npos) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        // Each character adds 6 bits, and a byte is emitted once 8 have gathered. The bits below
        // it wait in buffer, and higher bits are masked off by the 0xff.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace corvane::server::web
