// The answers of the sign-in and account commands, as the page reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/json_record.h"

namespace corvane {

// What the user needs to confirm a device sign-in in the browser, and how often to ask.
struct SignInStart {
    std::string user_code;
    std::string device_code;
    std::string verify_url;
    std::uint64_t interval = 3;  // seconds between polls
};

// A confirmed sign-in: the user's e-mail address, when the server told it.
struct SignInConfirmed {
    std::string status = "ok";
    std::optional<std::string> email;
};

// Any other state of a sign-in, as the server named it ("pending", "expired", ...).
struct SignInWaiting {
    nlohmann::json status = "pending";
};

// No sign-in is stored.
struct SignedOut {
    bool signed_in = false;
};

// A sign-in is stored but the account server could not confirm it.
struct AccountOffline {
    bool signed_in = true;
    std::optional<std::string> email;
    bool offline = true;
    std::string error;
};

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<SignInStart> {
    static constexpr std::string_view name = "SignInStart";
    static constexpr auto fields = std::make_tuple(
        field<&SignInStart::user_code>("userCode"), field<&SignInStart::device_code>("deviceCode"),
        field<&SignInStart::verify_url>("verifyUrl"), field<&SignInStart::interval>("interval"));
};

template <>
struct Description<SignInConfirmed> {
    static constexpr std::string_view name = "SignInPoll";
    static constexpr auto fields =
        std::make_tuple(field<&SignInConfirmed::status>("status"), field<&SignInConfirmed::email>("email"));
};

template <>
struct Description<SignInWaiting> {
    static constexpr std::string_view name = "SignInPoll";
    static constexpr auto fields = std::make_tuple(field<&SignInWaiting::status>("status"));
};

template <>
struct Description<SignedOut> {
    static constexpr std::string_view name = "AccountStatus";
    static constexpr auto fields = std::make_tuple(field<&SignedOut::signed_in>("signedIn"));
};

template <>
struct Description<AccountOffline> {
    static constexpr std::string_view name = "AccountStatus";
    static constexpr auto fields = std::make_tuple(
        field<&AccountOffline::signed_in>("signedIn"), field<&AccountOffline::email>("email"),
        field<&AccountOffline::offline>("offline"), field<&AccountOffline::error>("error"));
};

}  // namespace corvane::record
