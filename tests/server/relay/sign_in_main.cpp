// corvane-test-sign-in DATABASE EMAIL [--all] [--admin]: signs a device in for EMAIL the way the
// device page would (start, confirm, poll) and prints its token, for tests that drive the
// launcher's window against the real server.
#include <chrono>
#include <cstdio>
#include <string>

#include "storage/account_store.h"

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc < 3) {
        std::fprintf(stderr, "usage: corvane-test-sign-in DATABASE EMAIL [--all] [--admin]\n");
        return 2;
    }
    bool all = false, admin = false;
    for (int i = 3; i < argc; ++i) {
        all = all || std::string(argv[i]) == "--all";
        admin = admin || std::string(argv[i]) == "--admin";
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto store = server::AccountStore::open(argv[1]);
    if (!store) {
        std::fprintf(stderr, "%s\n", error_text(store.error()).c_str());
        return 1;
    }
    auto user = (*store)->add_user(argv[2], admin, all, now);
    const std::string device = std::string("test-device-") + argv[2], code = "TESTCODE";
    const std::string token = std::string("test-token-") + argv[2];
    auto started = (*store)->start_device_authorization(device, code, "Corvane on Mac", now);
    auto confirmed = user && started && *started
                         ? (*store)->decide_device_authorization(code, user->user.id, true, now)
                         : Result<bool>(false);
    auto polled = confirmed && *confirmed ? (*store)->poll_device(device, token, now) : Result<server::DevicePoll>();
    if (!polled || polled->status != server::DevicePollStatus::ok) {
        std::fprintf(stderr, "the sign-in did not go through\n");
        return 1;
    }
    std::printf("%s\n", token.c_str());
    return 0;
}
