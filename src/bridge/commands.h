#pragma once
// The page commands term_start, term_input, term_resize and open_url, and their dispatch.

#include <cstdint>
#include <vector>

#include "bridge/command_result.h"
#include "bridge/term_state.h"
#include "shell/invocation.h"

namespace bridge {

// The program's command handler. True when the call named one of the four commands and has been
// answered; false leaves it to the shell's not-found rejection.
bool dispatch_command(shell::Invocation& call);

CommandResult term_input(TermState& state, std::vector<uint8_t> data);
CommandResult term_resize(TermState& state, uint16_t rows, uint16_t cols);

}  // namespace bridge
