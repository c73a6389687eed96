/*
 * Builds the start-up context; the bridge script precedes the link-click script that calls it.
 */
#include "shell/app_context.h"

#include "shell/bridge_scripts.h"

namespace corvane {

AppContext build_context() {
    return AppContext{
        .window = kMainWindow,
        .page_scripts = {bridge_script(), link_click_script()},
    };
}

}  // namespace corvane
