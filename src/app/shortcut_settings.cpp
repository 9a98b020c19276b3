/*
 * Gives the shortcut code the stored settings, or the defaults as a fallback.
 */
#include "app/shortcut_settings.h"

#include "core/settings_store.h"

namespace vusk::app {

core::AppSettings shortcut_settings(core::App& app) { return core::load_settings_or_default(app); }

}  // namespace vusk::app
