// Device sign-in in RFC 8628's manner: the launcher starts it and gets a device code to poll with
// and a user code to show; the person confirms that user code in a browser where they are
// signed in; the next poll hands the launcher its token, once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/account_store.h"
#include "support/error.h"

namespace corvane::server {

// How often the launcher is asked to poll, in seconds.
constexpr int device_poll_interval = 5;

struct DeviceStart {
    std::string user_code;  // "XXXX-XXXX"
    std::string device_code;
    std::string verify_url;
};

// `label` names the device on the user's list of signed-in devices.
[[nodiscard]] Result<DeviceStart> start_device_sign_in(AccountStore& store, std::string_view label,
                                                       std::string_view public_url, Time now);

// The poll's answer for the launcher: {"status": "pending" | "denied" | "expired"}, or
// {"status": "ok", "token", "email"} once. None when the code was used already.
[[nodiscard]] Result<std::optional<nlohmann::json>> poll_device_sign_in(AccountStore& store,
                                                                        std::string_view device_code, Time now);

// The live sign-in waiting for `typed_code` (as a person typed it), for the page to show.
[[nodiscard]] Result<std::optional<DeviceAuthorization>> find_device_sign_in(AccountStore& store,
                                                                             std::string_view typed_code, Time now);

// The signed-in user allows (or refuses) the sign-in of `typed_code`. False when no live,
// undecided sign-in has that code.
[[nodiscard]] Result<bool> confirm_device_sign_in(AccountStore& store, std::string_view typed_code,
                                                  std::int64_t user_id, bool allow, Time now);

}  // namespace corvane::server
