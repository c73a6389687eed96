#include "install/progress.h"

namespace corvane {

// No status to report: the writer replaces invalid UTF-8 and never throws, so every payload
// can be sent.
void emit_progress(AppHandle& app, const ProgressPayload& payload) {
    app.emit(kProgressEvent, JsonText{record::write_compact(payload)});
}

void emit_phase(AppHandle& app, std::string_view app_id, std::string_view phase, std::string_view label) {
    emit_progress(app, ProgressPayload{.app_id = std::string(app_id),
                                       .phase = std::string(phase),
                                       .label = std::string(label)});
}

}  // namespace corvane
