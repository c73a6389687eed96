#include "shell/setup_app.h"

#include "catalog/app_data_folder.h"
#include "shell/app_config.h"
#include "support/product.h"

namespace corvane {

void setup_app(WebviewHost& host) {
    (void)app_data_folder();
    (void)host.set_window_title(kMainWindow.label, product::kName);
}

}  // namespace corvane
