#include "account/account_commands.h"

#include "account/account_answers.h"
#include "account/account_request.h"
#include "account/save_account.h"
#include "catalog/account.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "command/arguments.h"

namespace corvane {

CommandAnswer account_status(const CommandCall&) {
    const Settings settings = read_settings();
    const Account account = read_account();
    if (!account.token) return answer_with(SignedOut{});

    auto answer = account_request(settings, "GET", "/api/me", account.token, std::nullopt);
    if (!answer) return answer_with(AccountOffline{.email = account.email, .error = error_text(std::move(answer.error()))});

    // The server no longer knows the token: forget it here too. Should the write fail, the next
    // status check asks again, so the answer stands either way.
    if (answer->is_object()) {
        auto signed_in = answer->find("signedIn");
        if (signed_in != answer->end() && signed_in->is_boolean() && !signed_in->get<bool>()) (void)save_account(Account{});
    }
    return answer_with(*answer);
}

CommandAnswer sign_out(const CommandCall&) {
    const Settings settings = read_settings();
    const Account account = read_account();
    // The token leaves the disk before the server is told, so a server that never answers
    // cannot keep the user signed in here.
    auto cleared = save_account(Account{});
    // Telling the server is a courtesy: the token is gone here whatever it answers.
    if (account.token) (void)account_request(settings, "POST", "/api/signout", account.token, std::nullopt);
    return answer_result(std::move(cleared));
}

CommandAnswer request_access(const CommandCall& call) {
    auto app_id = read_text_argument(call, "appId");
    if (!app_id) return std::unexpected(std::move(app_id.error()));
    auto note = read_optional_text_argument(call, "note");
    if (!note) return std::unexpected(std::move(note.error()));

    const Settings settings = read_settings();
    const Account account = read_account();
    if (!account.token) return std::unexpected(std::string("Sign in first"));

    const nlohmann::json body = {{"app_id", *app_id}, {"note", note->value_or("")}};
    auto answer = account_request(settings, "POST", "/api/requests", account.token, body);
    if (!answer) return reject(std::move(answer.error()));
    return answer_with(text_member(*answer, "status").value_or("pending"));
}

}  // namespace corvane
