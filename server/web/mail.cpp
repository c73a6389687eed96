/*
 * Turns a MailMessage into RFC 5322 text and hands it to one of two Mailer implementations that
 * the factories at the end return. format_message checks the recipient and sender, refuses line
 * breaks in headers and turns the body's line ends into CRLF. Both send methods call it first,
 * with the current time and a fresh Message-ID from message_id_for. MailFolder then writes the
 * text to its own file in a folder, while SmtpMailer uploads it through libcurl.
 * read_smtp_credentials fills the user and password into the settings that smtp_mailer is given.
 */
#include "web/mail.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include <curl/curl.h>

#include "web/secrets.h"

namespace corvane::server::web {

namespace {

// Plain means printable ASCII, 0x20 to 0x7e; a tab or any byte of a multi-byte UTF-8 character
// makes the text not plain, so header_text encodes it.
bool plain_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// RFC 2047's B encoding, which any mail reader decodes.
std::string header_text(std::string_view text) {
    if (plain_ascii(text)) return std::string(text);
    return "=?UTF-8?B?" + base64_encode(text) + "?=";
}

// Formats the time in UTC, hence the fixed +0000 offset; gmtime_r writes into the local struct, so
// concurrent sends don't share a static result.
std::string rfc5322_date(std::chrono::system_clock::time_point date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    std::string domain = at == std::string::npos ? "localhost" : address.substr(at + 1);
    if (!domain.empty() && domain.back() == '>') domain.pop_back();
    return domain;
}

std::string message_id_for(const std::string& from) { return random_token(18) + "@" + domain_of(from); }

// The address inside "Name <address>", or the text itself.
std::string bare_address(const std::string& from) {
    const auto open = from.rfind('<');
    const auto close = from.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return from.substr(open + 1, close - open - 1);
    return from;
}

// Delivery into a folder: nothing leaves the machine, and each message becomes its own file.
class MailFolder final : public Mailer {
public:
    MailFolder(std::filesystem::path folder, std::string from) : folder_(std::move(folder)), from_(std::move(from)) {}

    [[nodiscard]] Status send(const MailMessage& message) override {
        const auto now = std::chrono::system_clock::now();
        auto text = format_message(from_, message, now, message_id_for(from_));
        if (!text) return fail(text.error());
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) return fail(Error::with_cause("Couldn't write the mail folder", ec.message()));
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
        // Microseconds since the epoch sort the files by send time; the random suffix keeps apart
        // two messages sent in the same microsecond.
        const std::string stem = std::to_string(micros) + "-" + random_token(6);
        const auto partial = folder_ / ("." + stem + ".tmp");
        const auto final_path = folder_ / (stem + ".eml");
        // A reader of the folder sees whole messages only: written aside, then renamed in.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // O_EXCL makes open fail rather than reuse a file that already has this name, and mode
        // 0600 keeps the file to its owner.
        if (fd < 0) return fail(Error::with_cause("Couldn't write the mail folder", std::strerror(errno)));
        std::size_t written = 0;
        // write may take fewer bytes than asked, so the loop goes on from the offset; an
        // interrupted call is retried, while an error or a zero-byte write stops it with the
        // message incomplete.
        while (written < text->size()) {
            const auto n = ::write(fd, text->data() + written, text->size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // fsync runs before the rename, so the bytes reach the disk before the file appears under
        // its .eml name.
        const bool whole = written == text->size() && ::fsync(fd) == 0;
        ::close(fd);
        // After a short write, a failed fsync or a failed rename, the partial file is removed and
        // no .eml file appears.
        if (!whole || std::rename(partial.c_str(), final_path.c_str()) != 0) {
            const std::string cause = std::strerror(errno);
            std::filesystem::remove(partial, ec);
            return fail(Error::with_cause("Couldn't write the mail folder", cause));
        }
        return {};
    }

private:
    std::filesystem::path folder_;
    std::string from_;
};

// The read position in the formatted message for libcurl's read callback; data views the string
// owned by SmtpMailer::send, which outlives the transfer.
struct Upload {
    std::string_view data;
    std::size_t at = 0;
};

// libcurl calls this again and again for the upload body; it copies up to size*count bytes from
// the current position and returns 0 once everything is sent, which ends the upload.
std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload->data.size() - upload->at);
    std::memcpy(buffer, upload->data.data() + upload->at, n);
    upload->at += n;
    return n;
}

class SmtpMailer final : public Mailer {
public:
    explicit SmtpMailer(SmtpSettings settings) : settings_(std::move(settings)) {}

    [[nodiscard]] Status send(const MailMessage& message) override {
        auto text = format_message(settings_.from, message, std::chrono::system_clock::now(),
                                   message_id_for(settings_.from));
        if (!text) return fail(text.error());
        CURL* curl = curl_easy_init();
        if (!curl) return fail("Couldn't send the email: libcurl could not start");
        // Upload views *text, so text has to stay alive until curl_easy_perform returns.
        Upload upload{*text};
        const std::string from = "<" + bare_address(settings_.from) + ">";
        const std::string to = "<" + message.to + ">";
        curl_slist* recipients = curl_slist_append(nullptr, to.c_str());
        char error[CURL_ERROR_SIZE] = "";
        curl_easy_setopt(curl, CURLOPT_URL, settings_.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Credentials and sign-in links never cross the network in the clear: without
        // STARTTLS the server is refused.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // NOSIGNAL stops libcurl from using signals for its timeouts, which matters when send runs
        // on a worker thread; connecting gets 15 s and the whole exchange 60 s.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        // An empty user means no authentication, as SmtpSettings describes.
        if (!settings_.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        const CURLcode code = curl_easy_perform(curl);
        // Both handles are released before the result is checked, so the failure path frees them
        // too.
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        // The error buffer holds libcurl's detailed message when one was written; otherwise the
        // generic text for the code is used.
        if (code != CURLE_OK)
            return fail(Error::with_cause("Couldn't send the email", error[0] ? error : curl_easy_strerror(code)));
        return {};
    }

private:
    SmtpSettings settings_;
};

}  // namespace

bool is_mail_address(std::string_view address) {
    if (address.empty() || address.size() > 254) return false;
    const auto at = address.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string_view::npos)
        return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"' || c == '\\' || c == '(' ||
            c == ')' || c == ';' || c == ':')
            return false;
    return true;
}

Result<std::string> format_message(const std::string& from, const MailMessage& message,
                                   std::chrono::system_clock::time_point date, const std::string& message_id) {
    // Because is_mail_address refuses every byte up to 0x20, a recipient that passes can hold no
    // CR or LF.
    if (!is_mail_address(message.to)) return fail("That doesn't look like an email address");
    if (!is_mail_address(bare_address(from))) return fail("The sender's address is not usable");
    // The whole sender text and the subject are not run through is_mail_address, so a line break
    // in either is refused here to keep each header on one line.
    for (const std::string* field : {&from, &message.subject})
        if (field->find_first_of("\r\n") != std::string::npos) return fail("A mail header holds a line break");
    std::string out;
    out += "From: " + from + "\r\n";
    out += "To: <" + message.to + ">\r\n";
    out += "Subject: " + header_text(message.subject) + "\r\n";
    out += "Date: " + rfc5322_date(date) + "\r\n";
    out += "Message-ID: <" + message_id + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    // Each CR is dropped and each LF becomes CRLF, so "a\r\nb" and "a\nb" both end up as
    // "a\r\nb\r\n" after the final step.
    for (char c : message.text) {
        if (c == '\r') continue;
        if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    // Ends the body with a line break; an empty text already ends with the blank line after the
    // headers, so nothing is added.
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

std::unique_ptr<Mailer> mail_folder(std::filesystem::path folder, std::string from) {
    return std::make_unique<MailFolder>(std::move(folder), std::move(from));
}

// settings is taken by value, so url and from pass through unchanged while user and password come
// from the first two lines; a missing second line leaves the password empty.
Result<SmtpSettings> read_smtp_credentials(const std::filesystem::path& file, SmtpSettings settings) {
    std::ifstream in(file);
    if (!in) return fail("Couldn't read the SMTP credentials file " + file.string());
    std::getline(in, settings.user);
    std::getline(in, settings.password);
    // Drops a trailing CR, so a file saved with CRLF line ends gives the same credentials.
    for (std::string* line : {&settings.user, &settings.password})
        if (!line->empty() && line->back() == '\r') line->pop_back();
    if (settings.user.empty()) return fail("The SMTP credentials file " + file.string() + " names no user");
    return settings;
}

std::unique_ptr<Mailer> smtp_mailer(SmtpSettings settings) { return std::make_unique<SmtpMailer>(std::move(settings)); }

}  // namespace corvane::server::web
