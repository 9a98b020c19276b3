#include "app/shortcut_settings.h"

namespace vusk::app {

// The one place the shortcut code reads the settings file. Until the settings store is part of the
// build this answers the defaults, which is what the store answers for a missing file.
core::AppSettings shortcut_settings(core::App&) { return core::AppSettings{}; }

}  // namespace vusk::app
