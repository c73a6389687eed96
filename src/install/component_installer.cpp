#include "install/component_installer.h"

namespace corvane {

InstallTools system_install_tools() {
    CommandRunner& runner = system_runner();
    return {runner, [](const Component&, const std::filesystem::path&, const std::filesystem::path&)
                        -> Result<InstalledComponent> { return fail("Installing isn't available in this build yet"); }};
}

}  // namespace corvane
