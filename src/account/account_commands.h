// The page's sign-in and account commands. Each runs as one task and talks to the account
// server; the sign-in itself lives only in account.json.
#pragma once

#include "command/command.h"

namespace corvane {

// Starts a device sign-in: answers a SignInStart and opens its address in the browser.
CommandAnswer sign_in_start(const CommandCall& call);
// Asks whether the user confirmed the sign-in of `deviceCode`; stores the sign-in once they have.
CommandAnswer sign_in_poll(const CommandCall& call);
// Who is signed in and what they may install: the server's answer, or a signed-out or offline form.
CommandAnswer account_status(const CommandCall& call);
// Ends the sign-in here, whatever the server says.
CommandAnswer sign_out(const CommandCall& call);
// Asks for access to the tool `appId`, with an optional `note`; answers the request's status.
CommandAnswer request_access(const CommandCall& call);

}  // namespace corvane
