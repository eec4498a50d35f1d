// The test build of the program: QUENFALL_UPDATE_ENDPOINT, QUENFALL_UPDATE_PUBLIC_KEY
// and QUENFALL_UPDATE_AUTHORITY replace the build's settings, so the end-to-end
// tests can serve releases from a loopback server with their own keys, and
// QUENFALL_UPDATE_TRIAL_SECONDS shortens the time a new version must stay up.
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "shell/updater_settings.hpp"
#include "update/trial.hpp"

namespace quenfall::shell {

namespace {

std::string setting(const char* name, const char* built_in) {
    const char* value = std::getenv(name);
    return value && *value ? value : built_in;
}

}  // namespace

UpdaterSettings updater_settings() {
    UpdaterSettings settings{setting("QUENFALL_UPDATE_ENDPOINT", QUENFALL_UPDATE_ENDPOINT),
                             setting("QUENFALL_UPDATE_PUBLIC_KEY", QUENFALL_UPDATE_PUBLIC_KEY),
                             std::nullopt, update::trial_length};
    if (const char* trial = std::getenv("QUENFALL_UPDATE_TRIAL_SECONDS")) {
        unsigned seconds = 0;
        auto [end, error] = std::from_chars(trial, trial + std::strlen(trial), seconds);
        if (error == std::errc() && *end == '\0' && seconds > 0)
            settings.trial_length = std::chrono::seconds(seconds);
    }
    if (const char* authority = std::getenv("QUENFALL_UPDATE_AUTHORITY"); authority && *authority)
        settings.authority_file = authority;
    return settings;
}

}  // namespace quenfall::shell
