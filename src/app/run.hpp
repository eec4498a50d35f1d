// Start-up: builds the shell, the managed state and the hooks, then runs the
// event loop until the last window is gone.
#pragma once

namespace quenfall {

void run();

}  // namespace quenfall
