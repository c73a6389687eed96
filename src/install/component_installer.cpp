/*
 * Supplies the real InstallTools: the system runner, and a callable that forwards each component
 * to install_component with its download, work folder and changes.
 */
#include "install/component_installer.h"

#include "install/install_component.h"

namespace corvane {

InstallTools system_install_tools() {
    CommandRunner& runner = system_runner();
    return {runner, [](const Component& component, const std::filesystem::path& download,
                       const std::filesystem::path& work, FileChanges& changes) {
                return install_component(component, download, work, changes);
            }};
}

}  // namespace corvane
