/*
 * Carries device sign-in through the account store, which holds all of its state, so each call
 * stands alone. Start makes one device code and keeps drawing user codes until the store accepts
 * one. Poll draws a token first and turns the store's answer into the launcher's JSON. Find and
 * confirm first bring a typed code to its stored form. The token leaves this code only when the
 * store answers ok.
 */
#include "api/device_sign_in.h"

#include "api/random_secret.h"

namespace corvane::server {

namespace {

// With 20^8 codes and few live at once, a collision is rare; the bound only stops a loop.
constexpr int kUserCodeTries = 16;

}  // namespace

// The device code is drawn once and kept across attempts; only the user code changes. A false from
// the store is taken as a clash of user codes, so another is drawn, and after 16 such tries the
// start fails.
Result<DeviceStart> start_device_sign_in(AccountStore& store, std::string_view label, std::string_view public_url,
                                         Time now) {
    auto device_code = random_secret();
    if (!device_code) return fail(device_code.error());
    for (int attempt = 0; attempt < kUserCodeTries; ++attempt) {
        auto user_code = random_user_code();
        if (!user_code) return fail(user_code.error());
        auto stored = store.start_device_authorization(*device_code, *user_code, label, now);
        if (!stored) return fail(stored.error());
        if (*stored) {
            std::string shown = display_user_code(*user_code);
            // The link carries the dashed form, e.g. ".../device?code=BCDF-GHJK", which
            // normal_user_code reads back to "BCDFGHJK".
            return DeviceStart{.user_code = shown,
                               .device_code = std::move(*device_code),
                               .verify_url = std::string(public_url) + "/device?code=" + shown};
        }
    }
    return fail("No free sign-in code was found");
}

Result<std::optional<nlohmann::json>> poll_device_sign_in(AccountStore& store, std::string_view device_code, Time now) {
    // The token is drawn before the poll and handed to the store with it. On any status but ok it
    // goes no further than the store.
    auto token = random_secret();
    if (!token) return fail(token.error());
    auto poll = store.poll_device(device_code, *token, now);
    if (!poll) return fail(poll.error());
    switch (poll->status) {
        case DevicePollStatus::pending:
            return nlohmann::json{{"status", "pending"}};
        case DevicePollStatus::denied:
            return nlohmann::json{{"status", "denied"}};
        // A code nobody knows (never issued, or purged long after its end) ends the launcher's
        // polling the same way as one that ran out.
        case DevicePollStatus::unknown:
        case DevicePollStatus::expired:
            return nlohmann::json{{"status", "expired"}};
        case DevicePollStatus::used:
            // A repeated poll after the token went out answers none, which the caller can tell
            // apart from every status answer.
            return std::nullopt;
        case DevicePollStatus::ok:
            // An ok that comes without a user still answers, with an empty email.
            return nlohmann::json{{"status", "ok"}, {"token", *token}, {"email", poll->user ? poll->user->email : ""}};
    }
    // Reached only by a status value that no case names.
    return fail("Unknown device sign-in state");
}

Result<std::optional<DeviceAuthorization>> find_device_sign_in(AccountStore& store, std::string_view typed_code,
                                                               Time now) {
    auto code = normal_user_code(typed_code);
    // A typed text that cannot be a user code is no error and no lookup: the answer is simply
    // none.
    if (!code) return std::optional<DeviceAuthorization>();
    return store.find_device_authorization(*code, now);
}

Result<bool> confirm_device_sign_in(AccountStore& store, std::string_view typed_code, std::int64_t user_id, bool allow,
                                    Time now) {
    auto code = normal_user_code(typed_code);
    // As with lookups, text that cannot be a code answers false without asking the store.
    if (!code) return false;
    return store.decide_device_authorization(*code, user_id, allow, now);
}

}  // namespace corvane::server
