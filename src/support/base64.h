#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vusk::support {

// Standard alphabet (A-Z, a-z, 0-9, "+", "/"), padded with "=".
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace vusk::support
