// The test build of the program: QUENFALL_UPDATE_ENDPOINT, QUENFALL_UPDATE_PUBLIC_KEY
// and QUENFALL_UPDATE_AUTHORITY replace the build's settings, so the end-to-end
// tests can serve releases from a loopback server with their own keys.
#include <cstdlib>

#include "shell/updater_settings.hpp"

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
                             std::nullopt};
    if (const char* authority = std::getenv("QUENFALL_UPDATE_AUTHORITY"); authority && *authority)
        settings.authority_file = authority;
    return settings;
}

}  // namespace quenfall::shell
