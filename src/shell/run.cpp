// Start-up: the shell, the managed state, the facilities and the hooks, the
// context built on its own thread, then the event loop until the last window
// is gone.
#include "app/run.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/project_state.hpp"
#include "app/window_commands.hpp"
#include "shell/context.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk_host.hpp"
#include "shell/instance_guard.hpp"
#include "shell/printing.hpp"
#include "shell/rendering.hpp"
#include "shell/trace.hpp"
#include "shell/updater.hpp"
#include "update/handover.hpp"

namespace quenfall {

void run() {
    shell::trace_startup("run");
    // A program that an update started runs beside the old one, which still decides.
    bool handed_over = std::getenv(update::report_fd_variable) != nullptr;
    shell::InstanceGuard guard;
    if (auto data = application_data_dir()) {
        // Settled before anything else starts: a second start ends here.
        guard = shell::InstanceGuard::claim(*data, handed_over);
        if (!handed_over) {
            if (auto instead = shell::settle_versions_at_start())
                // When that program cannot run, this one goes on.
                (void)update::run_instead(*instead, guard.lock());
        }
    }
    // Forked while the program has no thread yet; answered while the context is built.
    shell::RendererProbe renderer = shell::start_renderer_probe();
    shell::GtkHost host;
    // Constructing the application registers the assistant's Service, empty.
    App app(host);
    host.add_facility(shell::dialog_facility());
    host.add_facility(shell::opener_facility(host));
    host.add_facility(shell::updater_facility(host, [&guard] { return guard.lock(); }));
    host.add_facility(shell::printing_facility(host));
    host.set_setup_hook([&app] { return init_project_state(app); });
    host.set_window_event_handler(
        [&app](const WindowEvent& event) { handle_window_event(app, event); });
    host.set_command_handler([&app](CommandCall call) { dispatch_command(app, std::move(call)); });

    shell::Context context = shell::build_context_on_thread();
    shell::trace_startup("context-built");
    shell::choose_rendering(renderer);

    if (auto started = host.start(context); !started)
        shell::fatal("Unable to start Quenfall: " + started.error());
    shell::trace_startup("shell-started");
    if (auto ready = host.setup(); !ready) shell::fatal("Failed to setup app: " + ready.error());
    guard.serve(host, shell::start_trial_clock);
    host.run_loop();
    // The last window closed: a whole session, unless a page that kept crashing was given up.
    if (!host.gave_up_a_page()) shell::session_ended();
    host.shutdown();
}

}  // namespace quenfall
