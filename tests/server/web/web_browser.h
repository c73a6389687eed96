// A browser for the page tests in C++: keeps cookies as a browser does, posts forms, reads the
// hidden fields of the page it got, and never follows a redirect on its own so tests see each.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

namespace corvane::server::kit {

class Browser {
public:
    explicit Browser(const std::string& origin) : client_(origin) { client_.set_read_timeout(30, 0); }

    httplib::Result get(const std::string& target) { return remember(client_.Get(target, headers())); }

    httplib::Result post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string body;
        for (const auto& [name, value] : fields) {
            if (!body.empty()) body += "&";
            body += httplib::detail::encode_query_param(name) + "=" + httplib::detail::encode_query_param(value);
        }
        return remember(client_.Post(target, headers(), body, "application/x-www-form-urlencoded"));
    }

    std::string cookie(const std::string& name) const {
        const auto found = cookies_.find(name);
        return found == cookies_.end() ? std::string() : found->second;
    }
    void set_cookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
    // Every Set-Cookie header of the last answer.
    const std::vector<std::string>& last_set_cookies() const { return set_cookies_; }

    // The value of the form field `name` on a page (the first one), "" when there is none.
    static std::string field(const std::string& html, const std::string& name) {
        const auto at = html.find("name=\"" + name + "\" value=\"");
        if (at == std::string::npos) return {};
        const auto start = at + name.size() + 15;
        return unescape(html.substr(start, html.find('"', start) - start));
    }

private:
    static std::string unescape(std::string text) {
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        return text;
    }

    httplib::Headers headers() const {
        std::string line;
        for (const auto& [name, value] : cookies_) line += (line.empty() ? "" : "; ") + name + "=" + value;
        return line.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", line}};
    }

    httplib::Result remember(httplib::Result result) {
        set_cookies_.clear();
        if (!result) return result;
        for (const auto& [name, value] : result->headers) {
            if (name != "Set-Cookie") continue;
            set_cookies_.push_back(value);
            const auto equals = value.find('=');
            const auto end = value.find(';');
            const std::string cookie_name = value.substr(0, equals);
            const std::string cookie_value = value.substr(equals + 1, end - equals - 1);
            if (value.find("Max-Age=0") != std::string::npos) {
                cookies_.erase(cookie_name);
            } else {
                cookies_[cookie_name] = cookie_value;
            }
        }
        return result;
    }

    httplib::Client client_;
    std::map<std::string, std::string> cookies_;
    std::vector<std::string> set_cookies_;
};

}  // namespace corvane::server::kit
