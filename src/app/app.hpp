// The application: the shell behind `Host`, the managed states and the workers
// that run asynchronous command bodies.
#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <type_traits>

#include "app/host.hpp"
#include "app/project_state.hpp"
#include "codex/service.hpp"
#include "support/worker_pool.hpp"

namespace quenfall {

class App {
public:
    explicit App(Host& host);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Host& host() { return host_; }
    codex::Service& codex() { return *codex_; }

    // The project state, or nullptr before the setup hook registered it.
    ProjectState* projects() { return projects_.get(); }
    // The application-data folder, empty before the setup hook ran.
    const std::filesystem::path& data_dir() const { return data_dir_; }
    void manage(std::unique_ptr<ProjectState> state, std::filesystem::path data_dir);

    support::WorkerPool& workers() { return *workers_; }
    // The one thread of the commands that read and write project files (Runs::files).
    support::WorkerPool& file_worker() { return *file_worker_; }

    // From a worker: runs `fn` on the main thread and waits for its result. Throws
    // std::future_error when the main loop is gone before `fn` could run.
    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        host_.post_to_main([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        promise.reset();  // the posted task now owns the only promise
        return future.get();
    }

private:
    Host& host_;
    std::unique_ptr<codex::Service> codex_;
    std::unique_ptr<ProjectState> projects_;
    std::filesystem::path data_dir_;
    // Last members: destroyed first, so running bodies end before the states go; the
    // destructor also ends them explicitly, the file thread's queued saves first.
    std::unique_ptr<support::WorkerPool> file_worker_;
    std::unique_ptr<support::WorkerPool> workers_;
};

}  // namespace quenfall
