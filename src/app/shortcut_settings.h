#pragma once

#include "core/app.h"
#include "core/app_settings.h"

namespace vusk::app {

// The stored settings as the shortcut code reads them: normalised, or the defaults on any failure.
core::AppSettings shortcut_settings(core::App& app);

}  // namespace vusk::app
