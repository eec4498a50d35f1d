// Where the updater looks for releases and the key their packages must be signed
// with. The program the user runs has them built in; the test build of the
// program also reads them from the environment.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace quenfall::shell {

struct UpdaterSettings {
    std::string endpoint;    // an HTTPS address answering the release manifest
    std::string public_key;  // Base64 of the minisign public-key file
    // A certificate authority file trusted instead of the system's (tests only).
    std::optional<std::string> authority_file;
    // How long a version the updater switched to must stay up to count as working.
    std::chrono::seconds trial_length;
};

UpdaterSettings updater_settings();

}  // namespace quenfall::shell
