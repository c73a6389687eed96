// Mail: well-formed messages, no header injection, whole private files in the mail folder, and
// no message over a connection without TLS.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/temp_folder.h"
#include "web/mail.h"

namespace corvane::server::web {
namespace {

// A fixed instant, so the Date header is the same on every run.
const auto kDate = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

TEST(MailTest, FormatsAPlainTextMessage) {
    auto text = format_message("Corvane <no-reply@corvane.example>",
                               {.to = "ada@example.com", .subject = "Sign in to Corvane", .text = "Hello\nline two"},
                               kDate, "id@corvane.example");
    ASSERT_TRUE(text) << text.error().message();
    // The headers come in this order, with every line ending in CRLF and the To address in angle
    // brackets. The body's bare \n becomes CRLF, and a CRLF is added at its end.
    EXPECT_EQ(*text,
              "From: Corvane <no-reply@corvane.example>\r\n"
              "To: <ada@example.com>\r\n"
              "Subject: Sign in to Corvane\r\n"
              "Date: Fri, 15 Jan 2027 08:00:00 +0000\r\n"
              "Message-ID: <id@corvane.example>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n"
              "\r\n"
              "Hello\r\nline two\r\n");
}

TEST(MailTest, EncodesSubjectsBeyondAscii) {
    auto text = format_message("x@corvane.example", {.to = "a@b.c", .subject = "Zugang für Fusion", .text = ""}, kDate, "i@x");
    ASSERT_TRUE(text);
    // A subject with non-ASCII letters goes out as a UTF-8 base64 encoded word, which keeps the
    // header line itself ASCII.
    EXPECT_NE(text->find("Subject: =?UTF-8?B?WnVnYW5nIGbDvHIgRnVzaW9u?=\r\n"), std::string::npos);
}

TEST(MailTest, RefusesWhatCouldAddHeadersOrRecipients) {
    const struct {
        const char* name;
        const char* to;
        const char* subject;
    } cases[] = {
        {"a line break in the address", "a@b.c\r\nBcc: x@y.z", "s"},
        {"two addresses", "a@b.c, x@y.z", "s"},
        {"angle brackets", "a@b.c>x<y@z", "s"},
        {"no @", "ab.c", "s"},
        {"two @", "a@b@c", "s"},
        {"a line break in the subject", "a@b.c", "s\r\nBcc: x@y.z"},
    };
    // The recipient must be one address with a single @ and no brackets, commas or line breaks,
    // and the subject must have no line break. Any of these would let the message add headers or
    // recipients.
    for (const auto& c : cases)
        EXPECT_FALSE(format_message("x@corvane.example", {.to = c.to, .subject = c.subject, .text = ""}, kDate, "i@x"))
            << c.name;
}

TEST(MailTest, TheMailFolderHoldsOneWholePrivateFilePerMessage) {
    corvane::kit::TempFolder temp;
    auto mailer = mail_folder(temp.path() / "mail", "Corvane <no-reply@corvane.example>");
    ASSERT_TRUE(mailer->send({.to = "ada@example.com", .subject = "One", .text = "first"}));
    ASSERT_TRUE(mailer->send({.to = "ada@example.com", .subject = "Two", .text = "second"}));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path() / "mail")) files.push_back(entry.path());
    // Two sends give two files, so the second message does not overwrite the first.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.extension(), ".eml");
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Each message file has mode 0600, readable and writable by its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("To: <ada@example.com>\r\n"), std::string::npos);
    }
    // A bad address fails the send, as it does in format_message.
    EXPECT_FALSE(mailer->send({.to = "not an address", .subject = "x", .text = "y"}));
}

TEST(MailTest, ReadsSmtpCredentialsFromAFile) {
    corvane::kit::TempFolder temp;
    const auto file = temp.path() / "smtp";
    // The first line is the user and the second the password. The CRLF after the user is stripped,
    // and the space inside the password is kept.
    std::ofstream(file) << "mailer@corvane.example\r\ns3cret pass\n";
    auto settings = read_smtp_credentials(file, {.url = "smtp://127.0.0.1:1"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->user, "mailer@corvane.example");
    EXPECT_EQ(settings->password, "s3cret pass");
    std::ofstream(temp.path() / "empty") << "";
    // An empty file or a missing file is an error, not empty credentials.
    EXPECT_FALSE(read_smtp_credentials(temp.path() / "empty", {}));
    EXPECT_FALSE(read_smtp_credentials(temp.path() / "missing", {}));
}

// A mail server that offers no STARTTLS: the sender must leave before naming anyone.
TEST(MailTest, SmtpRefusesAServerWithoutTls) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the value-initialisation, so bind takes any free loopback port, which
    // getsockname reads back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::string heard;
    std::thread server([&] {
        // The thread accepts one connection only and serves the mailer's single session, ending on
        // QUIT or when the mailer closes.
        const int client = ::accept(listener, nullptr, nullptr);
        auto say = [&](const char* line) { (void)!::write(client, line, std::strlen(line)); };
        say("220 double ESMTP\r\n");
        char buffer[4096];
        for (;;) {
            const auto n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            heard.append(buffer, static_cast<std::size_t>(n));
            // Replies wait until the buffered text ends with CRLF, so a command split over several
            // reads is answered once.
            if (heard.ends_with("\r\n")) {
                if (heard.find("QUIT") != std::string::npos) {
                    say("221 bye\r\n");
                    break;
                }
                // After EHLO the server lists only AUTH PLAIN and no STARTTLS, so a mailer that
                // needs TLS must give up here.
                say(heard.rfind("EHLO") != std::string::npos && heard.find("MAIL") == std::string::npos
                        ? "250-double\r\n250 AUTH PLAIN\r\n"
                        : "250 ok\r\n");
            }
        }
        ::close(client);
    });
    auto mailer = smtp_mailer({.url = "smtp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                               .user = "mailer",
                               .password = "s3cret",
                               .from = "no-reply@corvane.example"});
    const Status sent = mailer->send({.to = "ada@example.com", .subject = "Sign in", .text = "secret link"});
    // The thread is joined before the checks, because it writes heard until then.
    server.join();
    ::close(listener);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Couldn't send the email");
    // Nothing of the credentials, the sender or the message text may have reached a server that
    // offered no TLS.
    EXPECT_EQ(heard.find("AUTH"), std::string::npos);
    EXPECT_EQ(heard.find("MAIL FROM"), std::string::npos);
    EXPECT_EQ(heard.find("secret link"), std::string::npos);
}

}  // namespace
}  // namespace corvane::server::web
