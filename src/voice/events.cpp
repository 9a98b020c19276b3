/*
 * Writes a one-member compact JSON object and emits it as the named event.
 */
#include "voice/events.h"

#include "support/json_writer.h"

namespace vusk::voice {

void send_text_event(core::App& app, std::string_view event, std::string_view key, std::string_view text) {
    support::json::ObjectWriter payload(support::json::Layout::Compact);
    payload.add(key, text);
    (void)app.shell.emit(event, std::move(payload).finish());
}

}  // namespace vusk::voice
