// quenfall-driver: runs the core's commands from JSON lines, for scenario tests,
// fuzzers and benchmarks. One line in:
//   {"window": "main", "command": name, "args": {...}}   (optional "id", "nowait": true)
//   {"dialog": "<path>"} or {"dialog": null}             answer of the next native dialog
//   {"clock": {"set": ms}} or {"clock": {"advance": ms}} a manual clock from then on
//   {"wait": true}                                       wait for every outstanding answer
//   {"create_window": label} / {"destroy_window": label} a window opened / closed by the user
//   {"recorded": true}   prints {"recorded": {"windows", "created", "operations", "dialogs"}}:
//                        the open window labels, the created windows' settings, the
//                        window operations and the dialogs asked for so far
//   {"write_file": {"path": p, "text": t}}              another program rewriting a file in place
// QUENFALL_CODEX_TIMEOUTS_MS="<request>,<turn>" shortens the assistant's waits.
// QUENFALL_SAVE_LOCK_PAUSE_MS=<ms> makes every change pause that long between its last
// check and its first rename, under the project's save lock: tests of several
// programs saving at once widen the moment they race for.
// QUENFALL_CUT_CHANGE=<steps>:<step> kills the driver, as a crash would, right before
// step <step> of the first change with a record of <steps> steps.
// One line out per answer, {"ok": value} or {"error": message}, and per event,
// {"event": name, "target": label, "payload": value}.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/file_changes.hpp"
#include "app/project_state.hpp"
#include "app/save_lock.hpp"
#include "driver/window_events.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"
#include "testing/recording_host.hpp"

namespace {

using quenfall::support::Json;

class Output {
public:
    void line(const Json& value) {
        std::lock_guard<std::mutex> l(mutex_);
        std::string text = quenfall::support::to_compact(value);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class Outstanding {
public:
    void add() {
        std::lock_guard<std::mutex> l(mutex_);
        ++count_;
    }
    void done() {
        // Notified under the lock: the waiter may destroy this object as soon as it wakes.
        std::lock_guard<std::mutex> l(mutex_);
        --count_;
        changed_.notify_all();
    }
    void wait_none() {
        std::unique_lock<std::mutex> l(mutex_);
        changed_.wait(l, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

struct Driver {
    quenfall::testing::RecordingHost host;
    quenfall::App app{host};
    Output out;
    Outstanding outstanding;
    std::unique_ptr<quenfall::support::ManualClock> manual_clock;
    bool quit = false;

    void run_command(const Json& line) {
        quenfall::CommandCall call;
        auto command = line.find("command");
        if (command == line.end() || !command->is_string()) {
            out.line({{"error", "Invalid driver line: \"command\" must be a string."}});
            return;
        }
        call.name = command->get<std::string>();
        auto window = line.find("window");
        call.window = window != line.end() && window->is_string() ? window->get<std::string>()
                                                                  : "main";
        auto args = line.find("args");
        call.payload = args != line.end() ? *args : Json::object();
        Json id = line.contains("id") ? line["id"] : Json();
        outstanding.add();
        call.responder = quenfall::Responder([this, id](quenfall::Answer answer) {
            Json reply = answer ? Json{{"ok", *answer}} : Json{{"error", answer.error()}};
            if (!id.is_null()) reply["id"] = id;
            out.line(reply);
            outstanding.done();
        });
        quenfall::dispatch_command(app, std::move(call));
    }

    void report_recorded() {
        Json created = Json::array();
        for (const auto& spec : host.created_windows())
            created.push_back({{"label", spec.label},
                               {"url", spec.url},
                               {"title", spec.title},
                               {"width", spec.width},
                               {"height", spec.height},
                               {"minWidth", spec.min_width},
                               {"minHeight", spec.min_height},
                               {"owner", spec.owner ? Json(*spec.owner) : Json()}});
        out.line({{"recorded",
                   {{"windows", host.window_labels()},
                    {"created", created},
                    {"operations", host.operations()},
                    {"dialogs", host.dialog_requests()}}}});
    }

    void run_clock(const Json& spec) {
        if (!manual_clock) {
            manual_clock = std::make_unique<quenfall::support::ManualClock>();
            quenfall::support::set_clock(manual_clock.get());
        }
        if (spec.contains("set") && spec["set"].is_number_unsigned())
            manual_clock->set_system_millis(spec["set"].get<std::uint64_t>());
        if (spec.contains("advance") && spec["advance"].is_number_unsigned())
            manual_clock->advance_millis(spec["advance"].get<std::uint64_t>());
    }

    // Another program changing a file between two commands: written in place, not
    // through the program's own atomic save. Says something only when it fails.
    void write_file(const Json& spec) {
        auto path = spec.find("path");
        auto text = spec.find("text");
        if (path == spec.end() || !path->is_string() || text == spec.end() || !text->is_string()) {
            out.line(
                {{"error", "Invalid driver line: \"write_file\" needs \"path\" and \"text\"."}});
            return;
        }
        std::ofstream file(path->get<std::string>(), std::ios::binary | std::ios::trunc);
        const std::string& bytes = text->get_ref<const std::string&>();
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) out.line({{"error", "Could not write " + path->get<std::string>() + "."}});
    }

    // Runs on the main thread.
    void handle_line(const std::string& text, bool& wait_for_answer) {
        wait_for_answer = false;
        auto parsed = quenfall::support::parse_free_form(text);
        if (!parsed || !parsed->is_object()) {
            out.line({{"error", "Invalid driver line: " +
                                    (parsed ? std::string("expected a JSON object.")
                                            : parsed.error())}});
            return;
        }
        const Json& line = *parsed;
        if (line.contains("dialog")) {
            const Json& d = line["dialog"];
            host.queue_dialog_answer(d.is_string() ? quenfall::DialogAnswer(d.get<std::string>())
                                                   : std::nullopt);
        } else if (line.contains("clock") && line["clock"].is_object()) {
            run_clock(line["clock"]);
        } else if (line.contains("recorded")) {
            report_recorded();
        } else if (line.contains("write_file") && line["write_file"].is_object()) {
            write_file(line["write_file"]);
        } else if (line.contains("wait")) {
            wait_for_answer = true;
        } else if (line.contains("create_window") && line["create_window"].is_string()) {
            // A window the shell has opened, as the window-opening commands do.
            (void)host.create_window({.label = line["create_window"].get<std::string>()});
        } else if (line.contains("destroy_window") && line["destroy_window"].is_string()) {
            // The user closing a window: the shell destroys it and reports it.
            (void)host.destroy_window(line["destroy_window"].get<std::string>());
        } else {
            run_command(line);
            wait_for_answer = !(line.contains("nowait") && line["nowait"] == true);
        }
    }

    void read_input() {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.empty()) continue;
            bool wait = false;
            std::mutex m;
            std::condition_variable cv;
            bool handled = false;
            host.post_to_main([&] {
                handle_line(text, wait);
                std::lock_guard<std::mutex> l(m);
                handled = true;
                cv.notify_all();
            });
            {
                std::unique_lock<std::mutex> l(m);
                cv.wait(l, [&] { return handled; });
            }
            if (wait) outstanding.wait_none();
        }
        outstanding.wait_none();
        host.post_to_main([this] { quit = true; });
    }
};

// Tests shorten the assistant's waits through the environment; the program keeps
// its own. QUENFALL_CODEX_TIMEOUTS_MS is "<request>,<turn>" in milliseconds.
void apply_codex_timeouts(quenfall::App& app) {
    const char* text = std::getenv("QUENFALL_CODEX_TIMEOUTS_MS");
    if (!text) return;
    unsigned long long request = 0, turn = 0;
    if (std::sscanf(text, "%llu,%llu", &request, &turn) != 2) return;
    app.codex().set_timeouts(
        {std::chrono::milliseconds(request), std::chrono::milliseconds(turn)});
}

void apply_save_lock_pause() {
    const char* text = std::getenv("QUENFALL_SAVE_LOCK_PAUSE_MS");
    if (!text) return;
    unsigned long long pause = 0;
    if (std::sscanf(text, "%llu", &pause) != 1) return;
    quenfall::set_checked_hook_for_tests(
        [pause] { std::this_thread::sleep_for(std::chrono::milliseconds(pause)); });
}

void apply_cut_change() {
    const char* text = std::getenv("QUENFALL_CUT_CHANGE");
    if (!text) return;
    unsigned long steps = 0, step = 0;
    if (std::sscanf(text, "%lu:%lu", &steps, &step) != 2) return;
    quenfall::set_step_hook_for_tests([steps, step](std::size_t at, std::size_t of) {
        if (of == steps && at == step) ::kill(::getpid(), SIGKILL);
    });
}

}  // namespace

int main() {
    auto driver = std::make_unique<Driver>();
    if (auto setup = quenfall::init_project_state(driver->app); !setup) {
        std::cerr << "Failed to setup app: " << setup.error() << "\n";
        return 1;
    }
    apply_codex_timeouts(driver->app);
    apply_save_lock_pause();
    apply_cut_change();
    driver->host.on_event = [&](const quenfall::testing::EmittedEvent& e) {
        driver->out.line({{"event", e.event}, {"target", e.target}, {"payload", e.payload}});
    };
    quenfall::driver::install_window_events(driver->app, driver->host);
    std::thread reader([&] { driver->read_input(); });
    while (!driver->quit) driver->host.pump_once();
    reader.join();
    quenfall::support::set_clock(nullptr);
    return 0;
}
