// Device sign-ins through the real server, many at once: each client starts a sign-in, polls
// it while it is pending, has it approved and polls until "ok", then polls once more, which must
// be refused. The approval, a person's click on the page, is made directly in the server's
// database. Reports the time per sign-in and every error.
//
//   device_sign_ins --server http://127.0.0.1:PORT --database LOCATION [--sign-ins 1000] [--concurrency 1000]
//
// Without --server the same steps go to the store directly, which shows the database's share.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/account_store.h"

namespace {

using namespace corvane::server;
using Clock = std::chrono::steady_clock;

// Filled from the command line. An empty server sends every step to the store directly; the
// database is required.
struct Settings {
    std::string server;
    std::string database;
    int sign_ins = 1000;
    int concurrency = 1000;
};

// A libcurl write callback: it appends each piece of the body to the string given as write data.
// It returns the full length, which tells libcurl the piece was taken.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One keep-alive connection per client, as a launcher has. Clients come from many loopback
// addresses, as launchers come from many networks: the server limits how many sign-ins one
// address starts in a minute.
class Client {
public:
    explicit Client(int number) : curl_(curl_easy_init()), address_("host!127.0.0." + std::to_string(2 + number % 250)) {
        curl_easy_setopt(curl_, CURLOPT_INTERFACE, address_.c_str());
    }
    ~Client() { curl_easy_cleanup(curl_); }

    // The answer's JSON, or a text saying what went wrong.
    std::pair<nlohmann::json, std::string> post(const std::string& url, const nlohmann::json& body) {
        // Every option is set again on the same handle for each call, so one client's posts share
        // its connection.
        std::string answer;
        const std::string text = body.dump();
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // libcurl does not copy the post fields, so text must live until the perform below
        // returns.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
        const CURLcode code = curl_easy_perform(curl_);
        curl_slist_free_all(headers);
        if (code != CURLE_OK) return {nullptr, curl_easy_strerror(code)};
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        // Parsed without exceptions, so bad text becomes a discarded value. A non-200 status is
        // reported first, with the raw body, whether or not the body parsed.
        auto json = nlohmann::json::parse(answer, nullptr, false);
        if (status != 200) return {json, "status " + std::to_string(status) + ": " + answer};
        if (json.is_discarded()) return {nullptr, "not JSON: " + answer};
        return {json, ""};
    }

private:
    CURL* curl_;
    std::string address_;
};

// The user code as the page would take it from a person: letters only, upper case.
std::string typed(const std::string& user_code) {
    // Drops dashes and upper-cases the rest: "abcd-efgh" becomes "ABCDEFGH".
    std::string code;
    for (char c : user_code)
        if (c != '-') code.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return code;
}

// An empty error means success. Seconds is filled even on failure, and then covers the time up to
// the failing step.
struct Outcome {
    double seconds = 0;
    std::string error;
};

// Times the start, the pending poll, the approval and the ok poll. The final poll comes after the
// time is taken, so it checks the refusal without adding to the time.
Outcome sign_in(Client& client, AccountStore& store, const Settings& settings, std::int64_t user_id) {
    const auto began = Clock::now();
    auto fail = [&](std::string what) { return Outcome{std::chrono::duration<double>(Clock::now() - began).count(), std::move(what)}; };
    auto [started, start_error] = client.post(settings.server + "/api/device/start", {{"label", "Corvane on Mac"}});
    if (!start_error.empty()) return fail("start: " + start_error);
    const std::string device_code = started.value("device_code", "");
    const std::string user_code = started.value("user_code", "");
    // Both codes are needed: the device code to poll and the user code to approve.
    if (device_code.empty() || user_code.empty()) return fail("start: no codes in " + started.dump());

    auto [pending, pending_error] = client.post(settings.server + "/api/device/poll", {{"device_code", device_code}});
    if (!pending_error.empty()) return fail("poll: " + pending_error);
    if (pending.value("status", "") != "pending") return fail("poll before approval: " + pending.dump());

    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // First tries the code as a person would type it. On an error or no match, it retries with the
    // code as the server gave it, so the pending sign-in is found under either form.
    auto approved = store.decide_device_authorization(typed(user_code), user_id, true, now);
    if (!approved || !*approved) approved = store.decide_device_authorization(user_code, user_id, true, now);
    if (!approved) return fail("approve: " + corvane::error_text(approved.error()));
    if (!*approved) return fail("approve: no pending sign-in with code " + user_code);

    auto [ok, ok_error] = client.post(settings.server + "/api/device/poll", {{"device_code", device_code}});
    if (!ok_error.empty()) return fail("poll: " + ok_error);
    // After approval, the next poll must answer ok with a token.
    if (ok.value("status", "") != "ok" || !ok.contains("token")) return fail("poll after approval: " + ok.dump());
    Outcome outcome{std::chrono::duration<double>(Clock::now() - began).count(), ""};

    auto [again, again_error] = client.post(settings.server + "/api/device/poll", {{"device_code", device_code}});
    // Only an ok answer is a failure here; a refused status and a transport error both count as
    // the code being spent.
    if (again_error.empty() && again.value("status", "") == "ok") return fail("a second poll got a token too");
    return outcome;
}

// The same steps on the store alone, with codes made up here.
Outcome sign_in_directly(AccountStore& store, std::int64_t user_id, int n) {
    const auto began = Clock::now();
    auto fail = [&](std::string what) { return Outcome{std::chrono::duration<double>(Clock::now() - began).count(), std::move(what)}; };
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // Unique per run and per sign-in, so runs can share a database.
    const std::string tag = std::to_string(began.time_since_epoch().count()) + '.' + std::to_string(n);
    // For example device.123456789.7 and U123456789.7. Each poll below passes a different second
    // value, with the suffix .a, .b or .c.
    const std::string device_code = std::string("device.").append(tag);
    const std::string user_code = std::string("U").append(tag);
    auto started = store.start_device_authorization(device_code, user_code, "Corvane on Mac", now);
    if (!started || !*started) return fail("start");
    auto pending = store.poll_device(device_code, device_code + ".a", now);
    if (!pending || pending->status != DevicePollStatus::pending) return fail("poll before approval");
    auto approved = store.decide_device_authorization(user_code, user_id, true, now);
    if (!approved || !*approved) return fail("approve");
    auto ok = store.poll_device(device_code, device_code + ".b", now);
    if (!ok || ok->status != DevicePollStatus::ok) return fail("poll after approval");
    Outcome outcome{std::chrono::duration<double>(Clock::now() - began).count(), ""};
    auto again = store.poll_device(device_code, device_code + ".c", now);
    // The third poll must report the authorization as used; any other status is an error.
    if (!again || again->status != DevicePollStatus::used) return fail("second poll");
    return outcome;
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is p times the
// count, clamped: of 1000 values, p 0.99 picks index 990 and p 1.0 clamps to 999, the maximum.
// Empty input gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Options come as name and value pairs. A name with no value after it is ignored, and a
    // non-number given for a count makes stoi throw.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--server") settings.server = value;
        else if (name == "--database") settings.database = value;
        else if (name == "--sign-ins") settings.sign_ins = std::stoi(value);
        else if (name == "--concurrency") settings.concurrency = std::stoi(value);
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    if (settings.database.empty()) {
        std::cerr << "usage: device_sign_ins [--server URL] --database LOCATION [--sign-ins N] [--concurrency N]\n";
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto store = AccountStore::open(settings.database, 16);
    if (!store) {
        std::cerr << corvane::error_text(store.error()) << "\n";
        return 1;
    }
    const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    // One user approves every sign-in in the run.
    auto user = (*store)->sign_in_user("bench@example.org", now);
    if (!user) {
        std::cerr << corvane::error_text(user.error()) << "\n";
        return 1;
    }

    std::vector<Outcome> outcomes(settings.sign_ins);
    std::atomic<int> next{0};
    // At least one client, and never more clients than sign-ins: 1000 sign-ins at concurrency 50
    // run on 50 threads.
    const int clients = std::max(1, std::min(settings.concurrency, settings.sign_ins));
    // Every client builds its handle before any client begins, so the first sign-ins do not race
    // thread creation.
    std::latch ready(clients);
    const auto began = Clock::now();
    {
        // The jthreads join when this block ends, so the wall time below is taken after every
        // sign-in has finished.
        std::vector<std::jthread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                Client client(c);
                ready.arrive_and_wait();
                // The atomic counter hands each index to one thread only, so every outcome slot
                // has a single writer and needs no lock.
                for (int n; (n = next++) < settings.sign_ins;)
                    outcomes[n] = settings.server.empty() ? sign_in_directly(**store, user->id, n)
                                                          : sign_in(client, **store, settings, user->id);
            });
    }
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();

    std::vector<double> times;
    std::map<std::string, int> errors;
    for (const auto& outcome : outcomes) {
        if (outcome.error.empty())
            times.push_back(outcome.seconds);
        else
            ++errors[outcome.error.substr(0, 160)];
    }
    int error_count = 0;
    for (const auto& [text, count] : errors) error_count += count;
    std::printf("sign-ins %d, concurrency %d, errors %d\n", settings.sign_ins, clients, error_count);
    // Wall time over sign-ins is the throughput cost. With many clients at once, it is shorter
    // than one sign-in's own time, which is reported below.
    std::printf("wall %.2f s, %.2f ms per sign-in (wall / sign-ins), %.0f sign-ins/s\n", wall,
                1000 * wall / settings.sign_ins, settings.sign_ins / wall);
    std::printf("one sign-in (start, pending poll, approval, ok poll): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                1000 * percentile(times, 0.5), 1000 * percentile(times, 0.99), 1000 * percentile(times, 1.0));
    for (const auto& [text, count] : errors) std::printf("  %d× %s\n", count, text.c_str());
    curl_global_cleanup();
    // Exits with 1 when any sign-in failed.
    return error_count == 0 ? 0 : 1;
}
