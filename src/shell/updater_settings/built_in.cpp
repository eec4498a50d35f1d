// The program the user runs: the build's settings only, never the environment.
#include "shell/updater_settings.hpp"
#include "update/trial.hpp"

namespace quenfall::shell {

UpdaterSettings updater_settings() {
    return {QUENFALL_UPDATE_ENDPOINT, QUENFALL_UPDATE_PUBLIC_KEY, std::nullopt,
            update::trial_length};
}

}  // namespace quenfall::shell
