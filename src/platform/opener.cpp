/*
 * Implements the opener over a CommandRunner. open and reveal each build an argument list for
 * "/usr/bin/open", and one shared launch step runs it. That step turns a start failure, or an
 * ending other than success, into an error.
 */
#include "platform/opener.h"

#include "support/os_error.h"

namespace corvane {
namespace {

class CommandOpener final : public Opener {
public:
    explicit CommandOpener(CommandRunner& runner) : runner_(runner) {}

    [[nodiscard]] Status open(const std::string& target) override { return launch({"--", target}); }

    [[nodiscard]] Status reveal(const std::filesystem::path& item) override {
        std::error_code error;
        // canonical needs the item to exist, so a missing item fails here, before any program is
        // started.
        const auto resolved = std::filesystem::canonical(item, error);
        if (error) return fail(os_error(error));
        return launch({"-R", "--", resolved.string()});
    }

private:
    [[nodiscard]] Status launch(std::vector<std::string> args) {
        // The false means the program's output is discarded rather than captured.
        const ProcessRequest request{"/usr/bin/open", std::move(args), false};
        auto ended = runner_.run(request);
        if (!ended) return fail(std::move(ended.error()));
        if (!ended->success())
            return fail("Launcher " + describe_command(request) + " failed with " + describe_status(*ended));
        return {};
    }

    CommandRunner& runner_;
};

}  // namespace

std::unique_ptr<Opener> make_opener(CommandRunner& runner) { return std::make_unique<CommandOpener>(runner); }

Opener& system_opener() {
    // Built on the first call and kept for the rest of the program's life.
    static CommandOpener opener(system_runner());
    return opener;
}

}  // namespace corvane
