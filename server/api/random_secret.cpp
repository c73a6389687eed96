/*
 * Draws bytes from OpenSSL's RAND_bytes and shapes them in two ways. Secrets take 33 bytes as 44
 * URL-safe base64 characters. User codes are eight letters from a 20-letter set, with bytes chosen
 * by rejection. display_user_code and normal_user_code convert between the bare stored form and
 * the dashed form people see and type.
 */
#include "api/random_secret.h"

#include <openssl/rand.h>

#include <array>

namespace corvane::server {

namespace {

constexpr std::string_view kUserCodeLetters = "BCDFGHJKLMNPQRSTVWXZ";
constexpr std::size_t kUserCodeLength = 8;

[[nodiscard]] Status random_bytes(unsigned char* out, std::size_t size) {
    // RAND_bytes answers 1 on success; any other value is a failure, and the buffer is then not
    // used.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) return fail("The system's random generator failed");
    return {};
}

}  // namespace

Result<std::string> random_secret() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, 33> bytes{};  // 264 bits: a whole number of base64 characters
    if (auto ok = random_bytes(bytes.data(), bytes.size()); !ok) return fail(ok.error());
    std::string text;
    // Each 3 bytes make 24 bits, cut into four 6-bit indexes from the top, so 33 bytes give 11
    // groups and 44 characters with no padding.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // For bytes 0x00 0x00 0x3F the group is 63, which gives "A", "A", "A", "_".
        unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += kAlphabet[(group >> shift) & 63];
    }
    return text;
}

Result<std::string> random_user_code() {
    std::string code;
    // Rejected bytes leave the code short, so the loop draws another 16. About 15 of 16 bytes are
    // kept, so one draw nearly always fills all eight.
    while (code.size() < kUserCodeLength) {
        std::array<unsigned char, 16> bytes{};
        if (auto ok = random_bytes(bytes.data(), bytes.size()); !ok) return fail(ok.error());
        // 240 is the largest multiple of 20 below 256: higher bytes would favour some letters.
        for (unsigned char b : bytes)
            if (b < 240 && code.size() < kUserCodeLength) code += kUserCodeLetters[b % kUserCodeLetters.size()];
    }
    return code;
}

std::string display_user_code(std::string_view code) {
    // A text that is not eight long passes through unchanged rather than being split.
    if (code.size() != kUserCodeLength) return std::string(code);
    return std::string(code.substr(0, 4)) + "-" + std::string(code.substr(4));
}

std::optional<std::string> normal_user_code(std::string_view typed) {
    std::string code;
    for (char c : typed) {
        if (c == '-' || c == ' ' || c == '\t') continue;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Lower case is raised first, so "bcdf-ghjk" reads as BCDFGHJK. Any letter outside the
        // set, or a ninth letter, rejects the whole text rather than cutting it short.
        if (kUserCodeLetters.find(c) == std::string_view::npos || code.size() == kUserCodeLength) return std::nullopt;
        code += c;
    }
    if (code.size() != kUserCodeLength) return std::nullopt;
    return code;
}

}  // namespace corvane::server
