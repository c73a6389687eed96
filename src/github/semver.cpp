/*
 * Parses semantic version text into a SemVer and orders two of them. Parsing works from the right:
 * it takes off the build metadata at the first "+", then the pre-release at the first "-" of what
 * remains, then splits the core into three dot-separated numbers. Comparison checks the core
 * numbers, then whether a pre-release is present, then the pre-release lists, then the build
 * lists. Both lists go through the same identifier comparison, which relies on is_digits accepting
 * only ASCII digits.
 */
#include "github/semver.h"

#include <algorithm>
#include <charconv>

namespace corvane {
namespace {

// An empty text counts as digits here, because all_of is true on an empty range; callers that must
// reject empty text check for it first.
bool is_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    if (text.empty()) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // A lone "0" is allowed, but "01" is rejected. A text that has only digits can still fail
    // below when it exceeds 64 bits, because from_chars then reports result_out_of_range.
    if (text.empty() || !is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> out;
    for (;;) {
        const auto dot = text.find('.');
        const std::string_view id = text.substr(0, dot);
        // An empty identifier fails, so "1.0.0-", "1.0.0-a..b" and a trailing dot all give none.
        if (!is_identifier(id)) return std::nullopt;
        // Only pre-release identifiers may not have leading zeros: "-01" fails, while "+01" is
        // kept as build metadata.
        if (pre_release && id.size() > 1 && id[0] == '0' && is_digits(id)) return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

// Two digit strings by value, however long: fewer significant digits is smaller.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Leading zeros are stripped so that digit strings of any length compare without overflow; an
    // all-zero string becomes empty.
    const auto significant = [](std::string_view s) {
        const auto first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : s.substr(first);
    };
    const std::string_view sa = significant(a);
    const std::string_view sb = significant(b);
    // A longer significant part means a larger value: "007" against "10" compares "7" with "10",
    // so it is less. At equal length, byte order equals numeric order.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// One identifier against another: numeric ones by value (then, for build metadata, by their
// length, i.e. their leading zeros), numeric before alphanumeric, alphanumeric by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool na = is_digits(a);
    const bool nb = is_digits(b);
    if (na && nb) {
        if (auto c = compare_numeric(a, b); c != 0) return c;
        // When the values are equal, more leading zeros orders later ("01" after "1"). Parsed
        // pre-release identifiers carry no leading zeros, so this only separates build
        // identifiers.
        return a.size() <=> b.size();
    }
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return compare_bytes(a, b);
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    // When every shared identifier is equal, the longer list orders after: "1.0.0-a.b" follows
    // "1.0.0-a".
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        version.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *numbers[i] = *number;
        if (i < 2) text.remove_prefix(dot + 1);
    }
    return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release orders after every pre-release of the same version.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Two empty pre-release lists compare equal, so the comparison falls through to the build
    // metadata.
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // The empty sentinel counts as numeric, because is_digits accepts it. It therefore compares by
    // value and then by length: an absent build orders before "+0" but equal to another absent
    // build.
    static const std::vector<std::string> no_build{""};
    return compare_lists(a.build.empty() ? no_build : a.build, b.build.empty() ? no_build : b.build);
}

}  // namespace corvane
