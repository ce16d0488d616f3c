#pragma once
// A command's result: success with no value, or an error text for the page.

#include "base/result.h"

namespace bridge {
using CommandResult = os::Result<void>;
}
