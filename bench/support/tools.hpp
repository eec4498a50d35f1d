// Running a command-line tool as a yardstick for a measurement: its output goes
// to /dev/null, its start-up is part of the time.
#pragma once

#include <string>
#include <vector>

namespace quenfall::bench {

// Runs `args` (the program found on PATH) and waits for it; aborts when it cannot
// start or does not exit with 0, so a figure is never taken from a failed run.
void run_tool(const std::vector<std::string>& args);

// The median wall time of `runs` runs, in seconds.
double median_seconds(const std::vector<std::string>& args, int runs);

}  // namespace quenfall::bench
