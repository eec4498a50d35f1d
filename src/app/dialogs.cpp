#include "app/dialogs.hpp"

#include <future>
#include <memory>

#include "app/app.hpp"
#include "app/file_url.hpp"

namespace quenfall {

namespace fs = std::filesystem;

namespace {

inline constexpr const char* dialog_ended_text = "The dialog closed without an answer.";

// Shows a dialog through `show` on the main thread and waits here for its answer.
template <class Show>
std::expected<DialogAnswer, std::string> wait_for_dialog(App& app, Show show) {
    auto promise = std::make_shared<std::promise<DialogAnswer>>();
    auto future = promise->get_future();
    app.host().post_to_main([&app, promise, show = std::move(show)]() mutable {
        show(app.host(), [promise](DialogAnswer answer) { promise->set_value(std::move(answer)); });
    });
    // From here the posted task and the dialog's callback hold the only promises;
    // if the shell drops them unanswered the wait ends with a broken promise.
    promise.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::unexpected(std::string(dialog_ended_text));
    }
}

// A chosen place as a local path: a plain absolute path unchanged, a URL only when
// it names a local file.
std::expected<std::optional<fs::path>, std::string> local_choice(
    std::expected<DialogAnswer, std::string> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::nullopt;
    auto path = dialog_answer_path(**answer);
    if (!path || path->is_relative()) return std::unexpected(std::string(not_local_choice_text));
    return std::move(*path);
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> ask_for_folder(
    App& app, std::optional<std::string> title) {
    return local_choice(wait_for_dialog(app, [title = std::move(title)](Host& host, auto done) {
        host.pick_folder(title, std::move(done));
    }));
}

std::expected<std::optional<fs::path>, std::string> ask_for_save_location(App& app,
                                                                          SaveDialogSpec spec) {
    return local_choice(wait_for_dialog(app, [spec = std::move(spec)](Host& host, auto done) {
        host.save_file(spec, std::move(done));
    }));
}

}  // namespace quenfall
