#include "driver/window_events.hpp"

#include "app/window_commands.hpp"

namespace quenfall::driver {

void install_window_events(App& app, testing::RecordingHost& host) {
    host.on_destroyed = [&app](const std::string& label) {
        handle_window_event(app, WindowEvent{label, WindowEventKind::destroyed});
    };
}

}  // namespace quenfall::driver
