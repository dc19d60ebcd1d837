#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/window_service.h"

namespace glimra::macos {

// A window dictionary of CGWindowListCopyWindowInfo in plain C++, as the
// backend reads it from CoreFoundation: a CFBoolean is a bool, a CFNumber an
// integer or (for a float type) a double, a CFString its UTF-8 text (already
// repaired), a dictionary its numeric entries (all kCGWindowBounds needs);
// anything else is std::monostate.
using WindowInfoNumbers = std::map<std::string, double>;
using WindowInfoValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, WindowInfoNumbers>;
using WindowInfo = std::map<std::string, WindowInfoValue>;

// One element of the window list: a dictionary with string keys, or none
// for anything else.
using WindowListElement = std::optional<WindowInfo>;

// The core's window records for a window list in its order (front to back).
// None when there is no list, or when any element is not a dictionary with
// string keys: such a list is not a window list. A value of another type
// than its key has leaves that field empty, as does a number out of the
// field's range or, for integer fields, with a fraction.
std::optional<std::vector<WindowRecord>> windowRecordsFrom(
    const std::optional<std::vector<WindowListElement>>& list);

// One window dictionary as a record.
WindowRecord windowRecordFrom(const WindowInfo& info);

}  // namespace glimra::macos
