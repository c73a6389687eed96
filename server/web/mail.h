// Outgoing mail: sign-in links and the answers to access requests. Either through an SMTP
// relay (TLS required: smtps://, or smtp:// upgraded with STARTTLS) or, for development, tests
// and the demo, as one .eml file per message in a folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/error.h"

namespace corvane::server::web {

struct MailMessage {
    std::string to{};
    std::string subject{};
    std::string text{};  // plain text, lines separated by "\n"
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // Blocks until the message is handed over; run it off the event loop.
    [[nodiscard]] virtual Status send(const MailMessage& message) = 0;
};

// True for an address we are willing to write into a header: one "@", no white space, no
// control characters, no angle brackets, at most 254 bytes.
bool is_mail_address(std::string_view address);

// The message in RFC 5322 form with CRLF line ends, UTF-8 text, the subject encoded when it is
// not plain ASCII. Fails on an address that could break the header.
[[nodiscard]] Result<std::string> format_message(const std::string& from, const MailMessage& message,
                                                 std::chrono::system_clock::time_point date,
                                                 const std::string& message_id);

// Writes each message as "<time>-<random>.eml", readable by its owner only: sign-in links in
// it are as good as a password for ten minutes.
std::unique_ptr<Mailer> mail_folder(std::filesystem::path folder, std::string from);

struct SmtpSettings {
    std::string url{};               // smtp://host:587 (STARTTLS) or smtps://host:465
    std::string user{};              // empty: no authentication
    std::string password{};
    std::string from{};
};

// Reads "user" on the first line and the password on the second; the file should be readable
// by the server's user alone.
[[nodiscard]] Result<SmtpSettings> read_smtp_credentials(const std::filesystem::path& file, SmtpSettings settings);

std::unique_ptr<Mailer> smtp_mailer(SmtpSettings settings);

}  // namespace corvane::server::web
