// Start-up milestones on standard error for the start-up benchmark, only when
// QUENFALL_TRACE_STARTUP=1: "quenfall-startup <milestone> <CLOCK_MONOTONIC ns>".
#pragma once

namespace quenfall::shell {

// Writes the milestone the first time it is reached.
void trace_startup(const char* milestone);

}  // namespace quenfall::shell
