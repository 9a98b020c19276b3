#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vusk::platform {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

// The mouse cursor, in physical screen coordinates. Safe from any thread.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual std::expected<Point, std::string> position() = 0;
};

}  // namespace vusk::platform
