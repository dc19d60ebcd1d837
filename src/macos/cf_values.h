#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "macos/mappings/window_info_mapping.h"

namespace glimra::macos {

// One window dictionary of CGWindowListCopyWindowInfo in plain C++, or none
// when `value` is not a dictionary with string keys.
WindowListElement windowInfoFrom(CFTypeRef value);

}  // namespace glimra::macos
