#include "driver/window_events.hpp"

namespace quenfall::driver {

void install_window_events(App& app, testing::RecordingHost& host) {
    // The window-event handler joins here once the window commands exist.
    (void)app;
    host.on_destroyed = [](const std::string&) {};
}

}  // namespace quenfall::driver
