// Native dialogs asked for from a worker: the dialog is shown on the main thread
// while the worker waits for the user's answer.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/host.hpp"

namespace quenfall {

class App;

// The folder the user picked, or none when cancelled. Fails when the dialog ended
// without answering (the program is closing).
std::expected<DialogAnswer, std::string> ask_for_folder(App& app, std::optional<std::string> title);

// The location the user chose to save to, or none when cancelled.
std::expected<DialogAnswer, std::string> ask_for_save_location(App& app, SaveDialogSpec spec);

}  // namespace quenfall
