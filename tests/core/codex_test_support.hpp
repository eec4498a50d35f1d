// Helpers of the assistant's tests: the fake app server, the processes it starts
// and commands run in this process on a recording host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/responder.hpp"
#include "support/json.hpp"
#include "testing/recording_host.hpp"

namespace quenfall::test {

// The folder holding the fake `codex` program.
std::filesystem::path fake_codex_folder();

// Whether `pid` names a process that is still running (a zombie counts as ended).
bool process_alive(pid_t pid);

// The running processes whose current folder is `folder`.
std::vector<pid_t> processes_working_in(const std::filesystem::path& folder);

// Polls `done` until it holds or `limit` has passed; answers its last value.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// The JSON values of a file of JSON lines; none when it does not exist.
std::vector<support::Json> read_json_lines(const std::filesystem::path& path);

// Replaces `path` with `value` in one rename, so a reader never sees half of it.
void write_json_file(const std::filesystem::path& path, const support::Json& value);

// Hands the command `name` to the command handler as a call from the main window.
std::shared_future<Answer> start_command(App& app, const std::string& name, support::Json payload);

// Runs what the workers post to the main thread until `answer` is ready.
Answer wait_for_answer(testing::RecordingHost& host, const std::shared_future<Answer>& answer);

}  // namespace quenfall::test
