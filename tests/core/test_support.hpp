// Helpers shared by the core tests: temporary folders, file access and the driver.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace quenfall::test {

// A fresh folder under the system's temporary folder, removed with everything
// inside when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Names in `folder` (not recursive), sorted.
std::vector<std::string> list_names(const std::filesystem::path& folder);

// Names the project folder `root` in project.json of the data folder `data`, as the
// program does for the project it opened.
void name_project(const std::filesystem::path& data, const std::string& root);

// Another open file description of the project's save lock, holding it as a hung
// program would; invalid when the lock could not be opened or taken.
support::UniqueFd hold_save_lock(const std::filesystem::path& root);

// A save lock wait for one scope: the usual 5 s is back when it goes, even after a
// failed assertion, so later tests never wait the short time.
class SaveLockWait {
public:
    explicit SaveLockWait(std::chrono::milliseconds wait);
    ~SaveLockWait();
    SaveLockWait(const SaveLockWait&) = delete;
    SaveLockWait& operator=(const SaveLockWait&) = delete;
};

// An environment variable set (none: unset) for one scope, and put back after.
class EnvVar {
public:
    EnvVar(const char* name, const char* value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs quenfall-driver with `lines` on its input and `env` added to its
// environment (each "NAME=value"); answers its output lines, parsed.
std::vector<support::Json> run_driver(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& env = {});

// A driver run under `wrapper` (a program and its arguments put before the
// driver's path, for example strace; none: the driver alone): the output lines
// it finished and its wait status. A run that was killed is no failure here.
struct DriverRun {
    std::vector<support::Json> output;
    int status = 0;
};
DriverRun run_driver_under(const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& lines,
                           const std::vector<std::string>& env = {});

// The answers (lines with "ok" or "error") of a driver run, in order.
std::vector<support::Json> answers_of(const std::vector<support::Json>& output);
// What the driver's {"recorded": true} line reported, or null without one.
support::Json recorded_of(const std::vector<support::Json>& output);

// Driver input lines: a command called from `main`, and the answer the next
// native dialog gives (none: cancelled).
std::string command(const std::string& name, const support::Json& args = support::Json::object());
std::string dialog(const std::optional<std::string>& answer);

// A driver answer line: {"ok": value} or {"error": message}.
support::Json ok(support::Json value);
support::Json error(const std::string& message);

bool running_as_root();

// The crash trials cut the driver off with strace's fault injection.
bool has_strace();
// How often each system call named in `names` appears in a strace log (`strace -f`).
std::map<std::string, int> count_system_calls(const std::string& log,
                                              const std::vector<std::string>& names);
// Every file under `folder` named like a save's temporary file.
std::vector<std::filesystem::path> temporary_files(const std::filesystem::path& folder);
// Backdates them two minutes: what is left is no longer any running save's.
void age_temporary_files(const std::filesystem::path& folder);
// A plain reference tag whose id is the UUID numbered `n`.
support::Json plain_reference_tag(int n, int offset);

// Runs `check` on every item, four at a time (each trial starts its own driver), and
// answers what the failing ones said (a check answers "" when it passed).
template <typename Item, typename Check>
std::vector<std::string> failures_of(const std::vector<Item>& items, Check check) {
    std::vector<std::string> failures;
    constexpr std::size_t parallel = 4;
    for (std::size_t i = 0; i < items.size(); i += parallel) {
        std::vector<std::future<std::string>> running;
        for (std::size_t j = i; j < std::min(items.size(), i + parallel); ++j)
            running.push_back(std::async(std::launch::async, check, items[j]));
        for (auto& r : running)
            if (auto failure = r.get(); !failure.empty()) failures.push_back(failure);
    }
    return failures;
}

// quenfall-driver kept running on the data folder `data` (with `env` added to its
// environment) and asked one command at a time, as one program among others.
class LiveDriver {
public:
    explicit LiveDriver(const std::filesystem::path& data, const std::vector<std::string>& env = {});
    // Ends the driver: it stops at the end of its input.
    ~LiveDriver();
    LiveDriver(const LiveDriver&) = delete;
    LiveDriver& operator=(const LiveDriver&) = delete;
    // The answer line ({"ok": …} or {"error": …}) of one command from `main`.
    support::Json call(const std::string& name, const support::Json& args);
    // Sends one command without waiting for its answer.
    void send(const std::string& name, const support::Json& args);
    // Ends the driver at once, as a crash or the writer ending it would.
    void kill();

private:
    int pid_ = 0;
    std::FILE* input_ = nullptr;
    std::FILE* output_ = nullptr;
};

// A temporary project named in project.json, and scenarios on it run through
// the command driver in one process each.
class DriverProject {
public:
    // The project starts as a copy of the project folder `from` (none: empty).
    explicit DriverProject(const std::filesystem::path& from = {});

    TempDir data;
    TempDir project;
    std::filesystem::path root = project.path();
    std::string root_text;

    static support::Json call(std::string command, support::Json args);
    // The answers of a run of `lines`; a driver that fails throws.
    std::vector<support::Json> run(const std::vector<support::Json>& lines) const;
    // A run of `lines` under `wrapper` (see run_driver_under), which may be cut off.
    DriverRun run_under(const std::vector<std::string>& wrapper,
                        const std::vector<support::Json>& lines) const;
    // No project open from now on.
    void close_project() const;

private:
    std::vector<std::string> env() const;
};

}  // namespace quenfall::test
