#pragma once
// Stopping a running session in order when the program ends.

#include <chrono>

#include "bridge/term_state.h"

namespace bridge {

inline constexpr std::chrono::seconds STOP_GRACE{5};
inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{50};

// Takes the session out of TermState; if there was one: sends Stop, gives the host STOP_GRACE
// (an exit check at once and every STOP_POLL_INTERVAL), kills it after that, waits, releases.
void stop_session(TermState& state);

// The same steps on a session already taken out (the output reader's end path uses them so that
// no host is left behind).
void stop_taken_session(HostSession&& session);

}  // namespace bridge
