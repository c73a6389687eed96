#include "account/save_account.h"

#include "catalog/local_file.h"

namespace corvane {

Status save_account(const Account& account) {
    // The token is a secret: the file is the user's alone from the moment it exists.
    return write_local_file("account", account, WriteOptions{.mode = 0600});
}

}  // namespace corvane
