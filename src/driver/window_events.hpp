// Reports window destructions of the recording host to the core, as the shell does.
#pragma once

#include "app/app.hpp"
#include "testing/recording_host.hpp"

namespace quenfall::driver {

void install_window_events(App& app, testing::RecordingHost& host);

}  // namespace quenfall::driver
