// The file functions through which every part of the program writes and finds
// files inside a project. None keeps state or takes a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenfall {

// Writes `bytes` to a temporary file beside `target`, flushes it to the device and
// renames it over the target (retrying while the target is briefly busy), then
// flushes the folder. On failure the target is unchanged and no temporary file is
// left. A target without write bits is not replaced.
std::expected<void, std::string> save_file_atomically(const std::filesystem::path& target,
                                                      std::string_view bytes);

// The canonical path of the existing item at `relative` under `root`, refusing
// anything that leaves the project folder. "/" separates components.
std::expected<std::filesystem::path, std::string> resolve_project_path(
    const std::filesystem::path& root, std::string_view relative);

// Creates the folder `relative` under `root` with its parents, after checking that
// it stays inside the project folder, and answers its canonical path.
std::expected<std::filesystem::path, std::string> ensure_project_directory(
    const std::filesystem::path& root, std::string_view relative);

// A temporary file beside `target`, written and flushed, waiting to take its place.
struct StagedFile {
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// The first half of save_file_atomically, with its failures: the bytes in a new
// temporary file beside `target`, flushed to the device. The caller renames it
// with replace_with_staged or removes it.
std::expected<StagedFile, std::string> stage_file(const std::filesystem::path& target,
                                                  std::string_view bytes);

// The second half: renames the staged file over its target on the retry schedule.
// With `refuse_read_only` a target without write bits is not replaced. On failure
// the temporary file stays; the folder is not flushed.
std::expected<void, std::string> replace_with_staged(const StagedFile& staged,
                                                     bool refuse_read_only);

// The refusal save_file_atomically gives a target without write bits, or nothing.
std::expected<void, std::string> refuse_read_only_target(const std::filesystem::path& target);

// Flushes a folder's entries to the device; a failure is ignored.
void sync_folder(const std::filesystem::path& folder);

// Whether `name` has the pattern of the temporary files saves create: ".tmp" and
// six letters or digits.
bool is_temporary_file_name(std::string_view name);

// Creates a temporary file in `folder` exactly as a save would, and removes it at
// once: whether saves can work there. The failure is the system error text, " at
// path " and the temporary file's path as a quoted string.
std::expected<void, std::string> probe_temporary_file(const std::filesystem::path& folder);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Whether `path` (canonical) lies under `root` (canonical), component by component.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// True when the file system gives the item's metadata, links followed: the test of
// "is there something at this path" that the project's files are read after.
bool metadata_readable(const std::filesystem::path& path);

// The test hook for the replacement's waits; real saves sleep.
void set_save_retry_sleep_for_tests(void (*sleep)(unsigned milliseconds));

}  // namespace quenfall
