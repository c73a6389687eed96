// The strict JSON record reader on arbitrary text, for each record that the launcher reads from
// a file or an answer. The first byte picks the record; the rest is the text. Besides crashes,
// hangs and sanitizer findings, it checks what the writers promise: whatever reads must write
// in both layouts, and read back from either as the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "catalog/account.h"
#include "catalog/records.h"
#include "catalog/settings.h"
#include "github/release.h"
#include "install/installed.h"
#include "support/json_record.h"

namespace {

namespace record = corvane::record;

template <class T>
bool same(const T& a, const T& b) {
    return a == b;
}

// githubToken is read but never written, so it cannot survive the round trip.
bool same(const corvane::Settings& a, const corvane::Settings& b) {
    return a.catalog_url == b.catalog_url && a.account_url == b.account_url;
}

template <class T>
void round_trip(std::string_view text) {
    auto value = record::read_text<T>(text);
    if (!value) return;
    for (const std::string& written : {record::write_compact(*value), record::write_pretty(*value)}) {
        auto again = record::read_text<T>(written);
        if (!again || !same(*value, *again)) std::abort();
    }
}

void catalog(std::string_view text) {
    auto parsed = corvane::parse_catalog(text);
    if (!parsed) return;
    round_trip<corvane::Catalog>(record::write_compact(*parsed));
    if (!same(*parsed, *record::read_text<corvane::Catalog>(record::write_pretty(*parsed)))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0: catalog(text); break;
        case 1: round_trip<corvane::Settings>(text); break;
        case 2: round_trip<corvane::Account>(text); break;
        case 3: round_trip<corvane::Installed>(text); break;
        case 4: round_trip<std::vector<corvane::Release>>(text); break;
    }
    return 0;
}
