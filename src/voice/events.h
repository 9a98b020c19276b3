#pragma once

#include <string_view>

#include "core/app.h"

namespace vusk::voice {

// Sends an app event whose payload is an object with one text member, {"key": "text"}, to every
// window. A failed send is dropped: no caller can do anything about it.
void send_text_event(core::App& app, std::string_view event, std::string_view key, std::string_view text);

}  // namespace vusk::voice
