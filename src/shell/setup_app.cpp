#include "shell/setup_app.h"

#include "catalog/app_data_folder.h"
#include "shell/app_config.h"
#include "support/product.h"

namespace corvane {

void setup_app(WebviewHost& host) {
    // Both are best effort at start-up: a data folder that cannot be made fails again, with its
    // text, at the first command that needs it, and a window keeps its configured title.
    (void)app_data_folder();
    (void)host.set_window_title(kMainWindow.label, product::kName);
}

}  // namespace corvane
