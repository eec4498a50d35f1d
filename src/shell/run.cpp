// Start-up: the shell, the managed state, the facilities and the hooks, the
// context built on its own thread, then the event loop until the last window
// is gone.
#include "app/run.hpp"

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/project_state.hpp"
#include "app/window_commands.hpp"
#include "shell/context.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk_host.hpp"
#include "shell/printing.hpp"
#include "shell/rendering.hpp"
#include "shell/trace.hpp"
#include "shell/updater.hpp"

namespace quenfall {

void run() {
    shell::trace_startup("run");
    // Forked while the program has no thread yet; answered while the context is built.
    shell::RendererProbe renderer = shell::start_renderer_probe();
    shell::GtkHost host;
    // Constructing the application registers the assistant's Service, empty.
    App app(host);
    host.add_facility(shell::dialog_facility());
    host.add_facility(shell::opener_facility(host));
    host.add_facility(shell::updater_facility(host));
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
    host.run_loop();
    host.shutdown();
}

}  // namespace quenfall
