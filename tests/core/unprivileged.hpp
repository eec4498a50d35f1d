// Running a piece of a test without root's right to read and write everything, so
// that permission bits stop it as they stop a user. Tests run as root in CI.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quenfall::test {

// Runs `body` in a child process as the user "nobody" when the test runs as root,
// else in this process; answers what it returned, or none when the child could not
// give up root (the caller then skips). A child that fails otherwise answers a text
// saying so. `body` must not touch gtest.
std::optional<std::string> run_unprivileged(const std::function<std::string()>& body);

// Lets everyone reach and read `folder` and everything below it (the temporary
// folders of the tests are private to their owner).
void open_up_for_everyone(const std::filesystem::path& folder);

}  // namespace quenfall::test
