// The opener facility: opening a path or address with its default handler, and showing an
// item selected in the file manager, both through "/usr/bin/open".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.h"
#include "support/error.h"

namespace corvane {

class Opener {
public:
    virtual ~Opener() = default;
    // Opens a path or an address with its default handler (runs "/usr/bin/open -- target").
    [[nodiscard]] virtual Status open(const std::string& target) = 0;
    // Shows an item in the file manager (runs "/usr/bin/open -R target").
    [[nodiscard]] virtual Status reveal(const std::filesystem::path& item) = 0;
};

// An opener that starts "/usr/bin/open" through `runner`, which must outlive it.
//   open(target):  "/usr/bin/open" "--" target
//   reveal(item):  "/usr/bin/open" "-R" "--" item, the item made absolute with symbolic links
//                  resolved first (a missing item fails with the system's text).
// Each waits for the program to end, with no input and its output discarded. A program that
// cannot start fails with the system's text; one that ends with another status than 0 fails
// with "Launcher {command line} failed with {status}", e.g.
// `Launcher "/usr/bin/open" "--" "x" failed with exit status: 1`.
std::unique_ptr<Opener> make_opener(CommandRunner& runner);

// The opener over system_runner().
Opener& system_opener();

}  // namespace corvane
