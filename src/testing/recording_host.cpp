/*
 * Plays a window shell in memory. Window operations log a line, use up a planned failure for their
 * label if there is one, and then check or change the list of labels; dialog calls log the request
 * and answer at once from a queue. One mutex guards the records and queues, while callbacks and
 * posted tasks run with it released, so they can call back into the host. Posted tasks, including
 * the notice that a window is gone, wait until the owner calls one of the pump methods.
 */
#include "testing/recording_host.hpp"

#include <algorithm>

namespace quenfall::testing {

RecordingHost::RecordingHost() : windows_{"main"} {}

void RecordingHost::record(std::string op) {
    std::lock_guard<std::mutex> l(mutex_);
    operations_.push_back(std::move(op));
}

// Uses up the oldest failure set for this label, whatever the operation, so two failures for one
// label hit two successive operations. An empty result means go on. It takes the mutex itself, so
// the caller must not hold it.
std::expected<void, std::string> RecordingHost::take_failure(std::string_view label) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = std::find_if(failures_.begin(), failures_.end(),
                           [&](const auto& f) { return f.first == label; });
    if (it == failures_.end()) return {};
    std::string message = it->second;
    failures_.erase(it);
    return std::unexpected(message);
}

std::vector<std::string> RecordingHost::window_labels() {
    std::lock_guard<std::mutex> l(mutex_);
    return windows_;
}

bool RecordingHost::has_window(std::string_view label) {
    std::lock_guard<std::mutex> l(mutex_);
    return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::expected<void, std::string> RecordingHost::create_window(const WindowSpec& spec) {
    record("create " + spec.label);
    // Comes before the lock below, since the mutex is not recursive, and before the duplicate
    // check, so a planned failure leaves the window list unchanged.
    if (auto f = take_failure(spec.label); !f) return f;
    std::lock_guard<std::mutex> l(mutex_);
    if (std::find(windows_.begin(), windows_.end(), spec.label) != windows_.end())
        return std::unexpected("a window with label `" + spec.label + "` already exists");
    windows_.push_back(spec.label);
    created_.push_back(spec);
    return {};
}

std::expected<void, std::string> RecordingHost::show_window(std::string_view label) {
    record("show " + std::string(label));
    if (auto f = take_failure(label); !f) return f;
    if (!has_window(label)) return std::unexpected(std::string("window not found"));
    return {};
}

std::expected<void, std::string> RecordingHost::focus_window(std::string_view label) {
    record("focus " + std::string(label));
    if (auto f = take_failure(label); !f) return f;
    if (!has_window(label)) return std::unexpected(std::string("window not found"));
    return {};
}

std::expected<void, std::string> RecordingHost::destroy_window(std::string_view label) {
    record("destroy " + std::string(label));
    return remove_window(label);
}

std::expected<void, std::string> RecordingHost::request_close(std::string_view label) {
    record("request close " + std::string(label));
    return remove_window(label);
}

// A planned failure or an unknown label leaves the list as it is and posts no notice. On success
// the label is gone at once, while on_destroyed waits for a pump.
std::expected<void, std::string> RecordingHost::remove_window(std::string_view label) {
    if (auto f = take_failure(label); !f) return f;
    {
        std::lock_guard<std::mutex> l(mutex_);
        auto it = std::find(windows_.begin(), windows_.end(), label);
        if (it == windows_.end()) return std::unexpected(std::string("window not found"));
        windows_.erase(it);
    }
    // Like the shell, the destruction is reported through the event loop, after
    // the operation that asked for it has returned.
    std::string gone(label);
    // The task runs when the characters behind the label view may no longer exist, so it captures
    // its own string.
    post_to_main([this, gone] {
        if (on_destroyed) on_destroyed(gone);
    });
    return {};
}

// Answers with the public cursor field whether or not a window has this label; only a planned
// failure makes it an error.
std::expected<CursorPosition, std::string> RecordingHost::cursor_position(std::string_view label) {
    record("cursor " + std::string(label));
    if (auto f = take_failure(label); !f) return std::unexpected(f.error());
    return cursor;
}

void RecordingHost::emit_to(std::string_view label, std::string_view event,
                            const support::Json& payload) {
    EmittedEvent e{std::string(label), std::string(event), payload};
    {
        std::lock_guard<std::mutex> l(mutex_);
        events_.push_back(e);
    }
    // Called without the lock, so the callback may call events() and will find this event already
    // there.
    if (on_event) on_event(e);
}

DialogAnswer RecordingHost::next_dialog_answer() {
    std::lock_guard<std::mutex> l(mutex_);
    if (dialog_answers_.empty()) return std::nullopt;
    DialogAnswer a = dialog_answers_.front();
    dialog_answers_.pop_front();
    return a;
}

void RecordingHost::pick_folder(std::optional<std::string> title,
                                std::function<void(DialogAnswer)> done) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        dialog_requests_.push_back("folder" + (title ? ": " + *title : std::string()));
    }
    // Runs before pick_folder returns, with the lock released so that the callback may use the
    // host again.
    done(next_dialog_answer());
}

void RecordingHost::save_file(const SaveDialogSpec& spec, std::function<void(DialogAnswer)> done) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        std::string exts;
        // The extensions "png" and "jpg" give "png,jpg".
        for (const auto& e : spec.extensions) exts += (exts.empty() ? "" : ",") + e;
        dialog_requests_.push_back("save: " + spec.filter_name + " (" + exts + ") " +
                                   spec.suggested_name);
    }
    done(next_dialog_answer());
}

std::expected<void, std::string> RecordingHost::open_url(std::string_view url) {
    std::lock_guard<std::mutex> l(mutex_);
    urls_.emplace_back(url);
    return {};
}

void RecordingHost::post_to_main(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

// Ends a wait without posting a task. The flag stays set until pump_once or pump_until clears it,
// so a wake-up sent before the wait starts is not lost.
void RecordingHost::wake() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        woken_ = true;
    }
    posted_.notify_all();
}

// Runs tasks in posting order with the lock released, so a task may post another. That one runs in
// the same call, and the loop returns only when it finds the queue empty.
void RecordingHost::pump() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void RecordingHost::pump_once() {
    {
        std::unique_lock<std::mutex> l(mutex_);
        posted_.wait(l, [this] { return !tasks_.empty() || woken_; });
        woken_ = false;
    }
    pump();
}

// The condition is tested without the lock, so it can read the records through events() and the
// other readers.
void RecordingHost::pump_until(const std::function<bool()>& done) {
    pump();
    while (!done()) {
        {
            std::unique_lock<std::mutex> l(mutex_);
            // The condition may come true without a post or a wake-up, so the wait times out after
            // 20 ms and it is tested again.
            posted_.wait_for(l, std::chrono::milliseconds(20),
                             [this] { return !tasks_.empty() || woken_; });
            woken_ = false;
        }
        pump();
    }
}

void RecordingHost::queue_dialog_answer(DialogAnswer answer) {
    std::lock_guard<std::mutex> l(mutex_);
    dialog_answers_.push_back(std::move(answer));
}

void RecordingHost::fail_next(std::string label, std::string message) {
    std::lock_guard<std::mutex> l(mutex_);
    failures_.emplace_back(std::move(label), std::move(message));
}

// This and the readers below return copies made under the lock, so a result stays fixed while
// other threads go on recording.
std::vector<EmittedEvent> RecordingHost::events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
}
std::vector<std::string> RecordingHost::operations() {
    std::lock_guard<std::mutex> l(mutex_);
    return operations_;
}
std::vector<WindowSpec> RecordingHost::created_windows() {
    std::lock_guard<std::mutex> l(mutex_);
    return created_;
}
std::vector<std::string> RecordingHost::opened_urls() {
    std::lock_guard<std::mutex> l(mutex_);
    return urls_;
}
std::vector<std::string> RecordingHost::dialog_requests() {
    std::lock_guard<std::mutex> l(mutex_);
    return dialog_requests_;
}

}  // namespace quenfall::testing
