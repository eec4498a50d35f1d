#include "codex_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/commands.hpp"
#include "support/file_bytes.hpp"
#include "test_support.hpp"

namespace quenfall::test {

namespace fs = std::filesystem;

fs::path fake_codex_folder() {
    return fs::path(QUENFALL_FIXTURES) / "fake-codex";
}

bool process_alive(pid_t pid) {
    // Plain reads: a process that ends between open and read makes the read fail
    // with ESRCH, which std::filebuf turns into an exception instead of an end.
    auto stat = support::read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
    if (!stat || stat->empty()) return false;
    // The state follows the command name, which is in parentheses.
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::vector<pid_t> processes_working_in(const fs::path& folder) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_error);
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (!link_error && cwd == folder && process_alive(pid)) out.push_back(pid);
    }
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<support::Json> read_json_lines(const fs::path& path) {
    std::vector<support::Json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto parsed = support::parse_json(line)) out.push_back(std::move(*parsed));
    return out;
}

void write_json_file(const fs::path& path, const support::Json& value) {
    fs::path temp = path;
    temp += ".new";
    write_file(temp, support::to_compact(value));
    fs::rename(temp, path);
}

std::shared_future<Answer> start_command(App& app, const std::string& name, support::Json payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::shared_future<Answer> answer = promise->get_future().share();
    CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.window = "main";
    call.responder = Responder([promise](Answer a) { promise->set_value(std::move(a)); });
    EXPECT_TRUE(handle_command(app, std::move(call))) << name;
    return answer;
}

Answer wait_for_answer(testing::RecordingHost& host, const std::shared_future<Answer>& answer) {
    host.pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

}  // namespace quenfall::test
