#include "app/setup.h"

namespace vusk::app {

// No program command is served yet: every call is left to the shell, which answers "not found".
bool invoke_handler(core::App&, shell::CommandCall&) { return false; }

}  // namespace vusk::app
