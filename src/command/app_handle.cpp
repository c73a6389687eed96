/*
 * Implements the restart by relaunching the application through the system runner.
 */
#include "command/app_handle.h"

#include "platform/relaunch.h"

namespace corvane {

void AppHandle::restart() { relaunch_application(system_runner()); }

}  // namespace corvane
