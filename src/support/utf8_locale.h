// A UTF-8 character set for the calling thread only, for as long as the object lives.
// libarchive converts entry names between an archive's character set and the locale's; under
// the plain "C" locale (a service, a test, a user without LANG) every non-ASCII name would be
// lost. Other threads keep their locale.
#pragma once

#include <locale.h>

namespace corvane {

class ThreadUtf8Locale {
public:
    ThreadUtf8Locale() : utf8_(newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{})) {
        if (utf8_) previous_ = uselocale(utf8_);
    }
    ~ThreadUtf8Locale() {
        if (!utf8_) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace corvane
