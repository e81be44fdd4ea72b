#pragma once

#include "context/context.hpp"

namespace korvo::context {

// The icon of any window that sets none of its own: 32 by 32 raw RGBA pixels.
Icon default_window_icon();

}  // namespace korvo::context
