#include "codex_test_support.hpp"

#include <fstream>
#include <thread>

#include "test_support.hpp"

namespace quenfall::test {

namespace fs = std::filesystem;

fs::path fake_codex_folder() {
    return fs::path(QUENFALL_FIXTURES) / "fake-codex";
}

bool process_alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.empty()) return false;
    // The state follows the command name, which is in parentheses.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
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

}  // namespace quenfall::test
