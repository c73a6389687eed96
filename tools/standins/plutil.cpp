// plutil -extract KEYPATH raw [-n] [-o OUT] FILE
// Prints one scalar of an XML or binary property list, followed by a line feed (none with -n).
#include <cstdio>
#include <fstream>

#include "plist_file.h"
#include "standin.h"

namespace corvane::standins {

namespace {

constexpr std::string_view kUsage = "usage: plutil -extract <keypath> raw [-n] [-o <output>] <file>";

}  // namespace

int plutil_main(const Args& args) {
    // Needs -extract, a key path, a format and at least one more argument for the file.
    if (args.size() < 4 || args[0] != "-extract") {
        complain(kUsage);
        return 1;
    }
    const std::string& key_path = args[1];
    if (args[2] != "raw") {
        complain("plutil: only the raw format is available: " + args[2]);
        return 1;
    }
    std::string output = "-";
    std::string file;
    bool newline = true;
    // -o and -expect each take the following argument, although the -expect value is ignored; the
    // first other argument names the file, and a second one is a usage error.
    for (std::size_t i = 3; i < args.size(); ++i) {
        // A trailing -o with nothing after it fails this test and is taken as the file name.
        if (args[i] == "-o" && i + 1 < args.size()) output = args[++i];
        else if (args[i] == "-n") newline = false;
        else if (args[i] == "-expect" && i + 1 < args.size()) ++i;
        else if (file.empty()) file = args[i];
        else {
            complain(kUsage);
            return 1;
        }
    }
    if (file.empty()) {
        complain(kUsage);
        return 1;
    }

    const auto plist = PlistFile::read(file);
    if (!plist) {
        complain(file + ": file does not exist or is not readable or is not a property list (" +
                 error_text(plist.error()) + ")");
        return 1;
    }
    auto value = plist->raw_text(key_path);
    if (!value) {
        complain(file + ": Could not extract value, error: " + error_text(value.error()));
        return 1;
    }
    // Added after extraction, so -n leaves the value exactly as raw_text produced it.
    if (newline) *value += '\n';
    // "-" is the default output and means standard output.
    if (output == "-") {
        std::fwrite(value->data(), 1, value->size(), stdout);
        return 0;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << *value;
    if (!out.flush()) {
        complain(output + ": couldn't write the value");
        return 1;
    }
    return 0;
}

}  // namespace corvane::standins
