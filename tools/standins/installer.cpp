// installer -pkg PACKAGE -target /
// A flat package is a xar archive: a component package holds "PackageInfo" and "Payload" (a
// gzip-compressed cpio archive) at its top; a product archive holds one "<name>.pkg/" folder of
// them per component. Each payload is unpacked below the simulated root at the component's
// install-location, and a receipt is written for pkgutil. Package scripts are not run.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/system_root.h"
#include "plist_file.h"
#include "standin.h"
#include "support/archive_extraction.h"
#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

using Reader = std::unique_ptr<archive, int (*)(archive*)>;

// One Component is made for each PackageInfo member; its prefix later pairs it with the Payload
// member in the same folder.
struct Component {
    std::string prefix;  // "" or "<name>.pkg/"
    std::string identifier;
    std::string version;
    // This stays "/" when PackageInfo has no install-location attribute.
    std::string install_location = "/";
};

// Only the five predefined XML entities are decoded; any other '&' is copied as is. For example,
// "a&amp;b" becomes "a&b", and "&#38;" stays "&#38;".
std::string decode_entities(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool matched = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                // The loop's own ++i then steps past the entity's last character. For "&amp;" (5
                // characters), i moves 4 places onto ';' and the next pass reads the character
                // after it.
                i += entity.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched) out += '&';
    }
    return out;
}

// The attributes of the document's <pkg-info …> element.
std::optional<std::vector<std::pair<std::string, std::string>>> pkg_info_attributes(std::string_view xml) {
    const auto start = xml.find("<pkg-info");
    if (start == std::string_view::npos) return std::nullopt;
    // 9 is the length of "<pkg-info", so i starts on the first character after the element name.
    std::size_t i = start + 9;
    std::vector<std::pair<std::string, std::string>> attributes;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (;;) {
        while (i < xml.size() && space(xml[i])) ++i;
        // Text that ends before '>' or '/' counts as malformed, and no attributes are returned.
        if (i >= xml.size()) return std::nullopt;
        // A '/' stops the scan so that a self-closing "<pkg-info … />" returns the attributes read
        // so far.
        if (xml[i] == '>' || xml[i] == '/') return attributes;
        const auto name_start = i;
        while (i < xml.size() && xml[i] != '=' && !space(xml[i])) ++i;
        std::string name(xml.substr(name_start, i - name_start));
        while (i < xml.size() && space(xml[i])) ++i;
        if (i >= xml.size() || xml[i] != '=') return std::nullopt;
        ++i;
        while (i < xml.size() && space(xml[i])) ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return std::nullopt;
        // The value runs to the next matching quote, so a double-quoted value may contain single
        // quotes. For example, identifier="com.x.tool" gives the pair ("identifier",
        // "com.x.tool").
        const char quote = xml[i++];
        const auto end = xml.find(quote, i);
        if (end == std::string_view::npos) return std::nullopt;
        attributes.emplace_back(std::move(name), decode_entities(xml.substr(i, end - i)));
        i = end + 1;
    }
}

// Only the xar format is enabled. The result is an empty reader when the file cannot be opened as
// one, and callers test for that.
Reader open_package(const std::string& package) {
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_format_xar(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) reader.reset();
    return reader;
}

std::string read_all(archive* reader) {
    std::string data;
    char buffer[16384];
    // The loop stops when archive_read_data returns 0 at the end of the entry, or a negative value
    // on error. After an error, the text holds only what was read so far.
    for (la_ssize_t n; (n = archive_read_data(reader, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
    return data;
}

// The prefix of a member named "<prefix>PackageInfo" or "<prefix>Payload", prefix being "" or
// one "<name>.pkg/" folder.
std::optional<std::string> member_prefix(std::string_view name, std::string_view member) {
    // Examples: "Tool.pkg/Payload" gives "Tool.pkg/", and "Payload" gives "". "XPayload" is
    // refused because its prefix "X" does not end in '/'. "a/Tool.pkg/Payload" is refused by the
    // single-slash test below.
    if (name.size() < member.size() || name.substr(name.size() - member.size()) != member) return std::nullopt;
    const auto prefix = name.substr(0, name.size() - member.size());
    if (prefix.empty()) return std::string();
    if (prefix.back() != '/' || prefix.find('/') != prefix.size() - 1) return std::nullopt;
    return std::string(prefix);
}

// Hands each member named "<prefix><member>" to `take`, with the package reader positioned at
// its data, in the package's order; the first failure ends the walk.
[[nodiscard]] Status for_each_member(const std::string& package, std::string_view member,
                                     const std::function<Status(archive*, const std::string& prefix)>& take) {
    // Each call opens the package again from the start, so reading components and installing
    // payloads are two separate passes over the archive.
    auto reader = open_package(package);
    if (!reader) return fail("the package path specified was invalid: '" + package + "'.");
    archive_entry* entry = nullptr;
    int r;
    // Warnings are treated like success, and the walk goes on; it ends at end of file or at a
    // fatal error.
    while ((r = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const char* name = archive_entry_pathname(entry);
        const auto prefix = name ? member_prefix(name, member) : std::nullopt;
        if (!prefix) continue;
        if (auto taken = take(reader.get(), *prefix); !taken) return taken;
    }
    // Any ending other than ARCHIVE_EOF means a header could not be read.
    if (r != ARCHIVE_EOF) return fail("the package '" + package + "' is damaged: " + archive_message(reader.get()));
    return {};
}

[[nodiscard]] Result<std::vector<Component>> read_components(const std::string& package) {
    std::vector<Component> components;
    auto read = for_each_member(package, "PackageInfo", [&](archive* reader, const std::string& prefix) -> Status {
        const auto attributes = pkg_info_attributes(read_all(reader));
        // A PackageInfo without a readable <pkg-info> element fails the whole package.
        if (!attributes) return fail("the PackageInfo of '" + package + "' cannot be read.");
        Component component;
        component.prefix = prefix;
        // Unknown keys are ignored. A key that appears twice keeps its last value.
        for (const auto& [key, value] : *attributes) {
            if (key == "identifier") component.identifier = value;
            else if (key == "version") component.version = value;
            else if (key == "install-location") component.install_location = value;
        }
        // The identifier becomes part of the receipt path in write_receipt. An empty identifier,
        // one starting with '.', or one containing '/' is therefore refused before any payload is
        // touched.
        if (component.identifier.empty() || component.identifier.front() == '.' ||
            component.identifier.find('/') != std::string::npos)
            return fail("the package has no valid identifier.");
        components.push_back(std::move(component));
        return {};
    });
    if (!read) return fail(std::move(read.error()));
    // A xar archive with no PackageInfo at an accepted prefix is reported as an invalid package
    // path.
    if (components.empty()) return fail("the package path specified was invalid: '" + package + "'.");
    return components;
}

// Where a component's payload goes: its install-location below the simulated root.
[[nodiscard]] Result<fs::path> install_folder(const Component& component) {
    std::string location = component.install_location;
    // A relative location gets a leading slash, so "Applications" becomes "/Applications" and an
    // empty location becomes "/".
    if (location.empty() || location.front() != '/') location.insert(location.begin(), '/');
    for (const auto& part : fs::path(location)) {
        // Any ".." component is refused, even one that would stay inside the root, such as
        // "/opt/../usr".
        if (part == "..") return fail("the install location \"" + component.install_location + "\" leaves the volume.");
    }
    return system_path(location);
}

// Lets the payload reader pull its bytes from the current entry of the outer xar reader. The
// buffer lives inside the struct, so the pointer handed to libarchive stays valid until the next
// callback.
struct NestedSource {
    archive* outer;
    char buffer[65536];
};

la_ssize_t read_nested(archive*, void* client, const void** data) {
    auto* source = static_cast<NestedSource*>(client);
    *data = source->buffer;
    // This returns the number of bytes read, 0 at the end of the Payload entry, or a negative
    // value when the outer read fails; the payload reader then fails too.
    return archive_read_data(source->outer, source->buffer, sizeof source->buffer);
}

[[nodiscard]] Status unpack_payload(archive* package, const fs::path& destination) {
    auto source = std::make_unique<NestedSource>();
    source->outer = package;
    // payload is declared after source, so it is destroyed first; the buffer therefore outlives
    // every callback.
    Reader payload(archive_read_new(), archive_read_free);
    // All filters are enabled so a compressed payload is decompressed; only cpio is accepted as
    // the archive format inside.
    archive_read_support_filter_all(payload.get());
    archive_read_support_format_cpio(payload.get());
    if (archive_read_open(payload.get(), source.get(), nullptr, read_nested, nullptr) != ARCHIVE_OK)
        return fail("the payload cannot be read: " + archive_message(payload.get()));
    return extract_archive(payload.get(), destination, OutsideLinks::allow);
}

// Payloads are unpacked in package order, and the first failure stops the walk. Payloads already
// unpacked stay on disk.
[[nodiscard]] Status install_payloads(const std::string& package, const std::vector<Component>& components) {
    return for_each_member(package, "Payload", [&](archive* reader, const std::string& prefix) -> Status {
        const auto component = std::ranges::find(components, prefix, &Component::prefix);
        // A Payload with no PackageInfo in the same folder is skipped without error.
        if (component == components.end()) return {};
        auto folder = install_folder(*component);
        if (!folder) return fail(folder.error());
        return unpack_payload(reader, *folder);
    });
}

[[nodiscard]] Status write_receipt(const Component& component, const std::string& package) {
    auto receipt = PlistFile::new_dictionary();
    std::string prefix = component.install_location;
    while (prefix.size() > 1 && prefix.front() == '/') prefix.erase(prefix.begin());
    receipt.set_string("PackageIdentifier", component.identifier);
    receipt.set_string("PackageVersion", component.version);
    receipt.set_string("InstallPrefixPath", prefix.empty() ? "/" : prefix);
    // The current time is passed as seconds since the Unix epoch.
    receipt.set_date("InstallDate", static_cast<std::int64_t>(std::time(nullptr)));
    receipt.set_string("PackageFileName", fs::path(package).filename().string());
    receipt.set_string("InstallProcessName", "installer");
    const auto path = receipt_path(component.identifier);
    std::error_code ec;
    // The receipt's folder is created first, so write_xml has a folder to write into.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(path.parent_path().string() + ": " + os_error_text(ec));
    return receipt.write_xml(path);
}

}  // namespace

int installer_main(const Args& args) {
    std::string package;
    std::string target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option given without a value falls to the unknown-option branch.
        if ((args[i] == "-pkg" || args[i] == "-package") && i + 1 < args.size()) package = args[++i];
        else if ((args[i] == "-target" || args[i] == "-tgt") && i + 1 < args.size()) target = args[++i];
        else if (args[i] == "-verbose" || args[i] == "-dumplog") continue;
        else {
            complain("installer: unknown option " + args[i]);
            return 1;
        }
    }
    if (package.empty() || target.empty()) {
        complain("Usage: installer -pkg <path> -target /");
        return 1;
    }
    // Only the root volume is accepted, under either of its two names.
    if (target != "/" && target != "LocalSystem") {
        complain("installer: Error - The target volume \"" + target + "\" is not available here; use /.");
        return 1;
    }
    const auto components = read_components(package);
    if (!components) {
        complain("installer: Error - " + error_text(components.error()));
        return 1;
    }
    // stem drops the extension, so "Tool.pkg" prints as "Tool".
    std::printf("installer: Package name is %s\ninstaller: Installing at base path /\n",
                fs::path(package).stem().c_str());
    // The flush writes this line before any error message that a failing install sends to stderr.
    std::fflush(stdout);
    // Receipts are written only after every payload has succeeded. The first receipt that fails
    // stops the rest.
    auto installed = install_payloads(package, *components);
    for (const auto& component : *components) {
        if (!installed) break;
        installed = write_receipt(component, package);
    }
    if (!installed) {
        complain("installer: The install failed. (" + error_text(installed.error()) + ")");
        return 1;
    }
    std::printf("installer: The install was successful.\n");
    return 0;
}

}  // namespace corvane::standins
