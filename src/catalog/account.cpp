/*
 * Reads the stored sign-in; any read failure counts as signed out.
 */
#include "catalog/account.h"

#include "catalog/local_file.h"

namespace corvane {

Account read_account() { return read_local_file<Account>("account").value_or(Account{}); }

}  // namespace corvane
