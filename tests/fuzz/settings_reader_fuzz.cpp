// Feeds arbitrary bytes to the settings parser, as a file on disk could hold them, in both the
// file's and the command argument's reading. A success must survive a write and re-read intact.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings_store.h"
#include "support/json_reader.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vusk;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!support::is_valid_utf8(text)) return 0;  // the store refuses such files before parsing

    auto parsed = core::parse_settings_json(text);
    if (parsed) {
        auto again = core::parse_settings_json(core::settings_file_text(*parsed));
        if (!again || !(*again == *parsed)) std::abort();
    } else if (parsed.error().empty()) {
        std::abort();
    }

    (void)support::json::decode(text, core::kAppSettingsRecord, support::json::Source::Value, core::default_settings());
    (void)support::json::find_member(text, "settings");
    return 0;
}
