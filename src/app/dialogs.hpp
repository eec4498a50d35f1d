// Native dialogs asked for from a worker: the dialog is shown on the main thread
// while the worker waits for the user's answer, which is taken as a local path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/host.hpp"

namespace quenfall {

class App;

// A choice that names no local path (a place of another scheme, a host on the
// network, nothing at all), refused rather than taken for a Cancel.
inline constexpr const char* not_local_choice_text =
    "URL is not a valid path; choose a local folder or file.";

// The folder the user picked, or none when cancelled. Fails when the choice is no
// local path, or when the dialog ended without answering (the program is closing).
std::expected<std::optional<std::filesystem::path>, std::string> ask_for_folder(
    App& app, std::optional<std::string> title);

// The location the user chose to save to, or none when cancelled; fails as above.
std::expected<std::optional<std::filesystem::path>, std::string> ask_for_save_location(
    App& app, SaveDialogSpec spec);

}  // namespace quenfall
