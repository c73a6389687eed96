// Writing the stored sign-in.
#pragma once

#include "catalog/account.h"
#include "support/error.h"

namespace corvane {

// Writes account.json (through account.tmp, both readable by the user alone) by the common
// write rule: "token" then "email", null when unset. Saving `Account{}` signs the user out.
// A failure is the system's text; account.json then keeps its previous content.
[[nodiscard]] Status save_account(const Account& account);

}  // namespace corvane
