#include "install/progress.h"

namespace corvane {

Status emit_progress(AppHandle& app, ProgressPayload payload) {
    // The writer replaces invalid UTF-8 and never throws, so every payload can be sent.
    app.emit(kProgressEvent, JsonText{record::write_compact(payload)});
    return {};
}

void emit_phase(AppHandle& app, std::string_view app_id, std::string_view phase, std::string_view label) {
    (void)emit_progress(app, ProgressPayload{.app_id = std::string(app_id),
                                             .phase = std::string(phase),
                                             .label = std::string(label)});
}

}  // namespace corvane
