#include "app/app.hpp"

namespace quenfall {

App::App(Host& host)
    : host_(host),
      codex_(std::make_unique<codex::Service>()),
      file_worker_(std::make_unique<support::WorkerPool>(1)),
      workers_(std::make_unique<support::WorkerPool>()) {}

App::~App() {
    file_worker_.reset();
    workers_.reset();
    codex_->disconnect();
}

void App::manage(std::unique_ptr<ProjectState> state, std::filesystem::path data_dir) {
    projects_ = std::move(state);
    data_dir_ = std::move(data_dir);
}

}  // namespace quenfall
