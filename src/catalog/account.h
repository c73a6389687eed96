// The stored sign-in, kept in account.json in the application data folder.
#pragma once

#include <optional>
#include <string>

#include "support/json_record.h"

namespace corvane {

struct Account {
    std::optional<std::string> token;
    std::optional<std::string> email;
    bool operator==(const Account&) const = default;
};

// The stored sign-in. Never fails: a missing, unreadable or damaged file reads as signed out.
Account read_account();

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<Account> {
    static constexpr std::string_view name = "Account";
    static constexpr bool exact_array = true;
    static constexpr auto fields =
        std::make_tuple(field<&Account::token>("token"), field<&Account::email>("email"));
};

}  // namespace corvane::record
