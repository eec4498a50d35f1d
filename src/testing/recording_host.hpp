// A Host for tests and the command driver: it keeps windows as labels, records
// every event and window operation, answers dialogs from a queue and runs posted
// tasks when the owner pumps it from the thread that plays the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/host.hpp"

namespace quenfall::testing {

struct EmittedEvent {
    std::string target;
    std::string event;
    support::Json payload;
};

class RecordingHost final : public Host {
public:
    RecordingHost();

    std::vector<std::string> window_labels() override;
    bool has_window(std::string_view label) override;
    std::expected<void, std::string> create_window(const WindowSpec& spec) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> focus_window(std::string_view label) override;
    std::expected<void, std::string> destroy_window(std::string_view label) override;
    // Recorded, then the window goes as a page whose close flow ends would make it go.
    std::expected<void, std::string> request_close(std::string_view label) override;
    std::expected<CursorPosition, std::string> cursor_position(std::string_view label) override;
    void emit_to(std::string_view label, std::string_view event,
                 const support::Json& payload) override;
    void pick_folder(std::optional<std::string> title,
                     std::function<void(DialogAnswer)> done) override;
    void save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) override;
    std::expected<void, std::string> open_url(std::string_view url) override;
    void post_to_main(std::function<void()> task) override;

    // Runs posted tasks until `done` holds; call from the thread that plays main.
    void pump_until(const std::function<bool()>& done);
    // Runs the tasks posted so far and returns.
    void pump();
    // Waits for one posted task (or a wake-up) and runs what is queued.
    void pump_once();
    void wake();

    // Called for every event emitted, after it is recorded (from any thread).
    std::function<void(const EmittedEvent&)> on_event;
    // Called after a window is destroyed, on the main thread; the shell would
    // report the destruction to the window-event handler.
    std::function<void(const std::string&)> on_destroyed;

    // Answers for the next native dialogs, in order; an empty queue cancels.
    void queue_dialog_answer(DialogAnswer answer);
    // A shell failure for the next window operation on `label`.
    void fail_next(std::string label, std::string message);

    // What was asked, for assertions.
    std::vector<EmittedEvent> events();
    std::vector<std::string> operations();
    std::vector<WindowSpec> created_windows();
    std::vector<std::string> opened_urls();
    std::vector<std::string> dialog_requests();
    CursorPosition cursor{12.5, 34.0};

private:
    std::expected<void, std::string> take_failure(std::string_view label);
    std::expected<void, std::string> remove_window(std::string_view label);
    void record(std::string op);
    DialogAnswer next_dialog_answer();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool woken_ = false;
    std::vector<std::string> windows_;
    std::vector<EmittedEvent> events_;
    std::vector<std::string> operations_;
    std::vector<WindowSpec> created_;
    std::vector<std::string> urls_;
    std::vector<std::string> dialog_requests_;
    std::deque<DialogAnswer> dialog_answers_;
    std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace quenfall::testing
