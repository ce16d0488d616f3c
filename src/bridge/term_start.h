#pragma once
// Starting a terminal session: root directory, runtime checks, the host with its job, the three
// session threads, and the stored session.

#include <cstdint>

#include "bridge/command_result.h"
#include "bridge/term_state.h"
#include "shell/app_handle.h"

namespace bridge {

CommandResult term_start(shell::AppHandle app, TermState& state, uint16_t rows, uint16_t cols);

}  // namespace bridge
