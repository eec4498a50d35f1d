/*
 * A save has two steps: stage_file writes and flushes the bytes into a temporary file in the
 * target's own folder, and replace_with_staged renames it over the target, trying again on errors
 * that may pass. save_file_atomically joins the two and removes the temporary file when the second
 * fails. Project-relative text is first cut into plain names by split_relative, then turned into a
 * canonical path that is_within compares with the root. Failures come back as message text. The
 * one piece of state shared between threads is the atomic retry_sleep pointer.
 */
#include "app/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/json.hpp"
#include "support/sha256.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall {

namespace fs = std::filesystem;
using support::system_error_text;

namespace {

// The wait after failed attempt n is entry n - 1, so a target that stays busy costs 50 + 100 + 200
// + 400 + 800 = 1550 ms before the save gives up.
constexpr std::array<unsigned, 5> retry_waits_ms = {50, 100, 200, 400, 800};
// One more than the number of waits, because no wait follows the last attempt. Raising it alone
// would make replace_with_staged index past the end of retry_waits_ms.
constexpr int max_attempts = 6;

void real_sleep(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
// Atomic, so that swapping the function does not race with a save loading it on another thread.
std::atomic<void (*)(unsigned)> retry_sleep{&real_sleep};

// For messages only: the lossy text may differ from the path's real bytes, so it must not be used
// to open the file.
std::string shown(const fs::path& p) {
    return support::lossy_utf8(p.native());
}

// A path as a quoted string literal, the way the temporary file is named in messages.
std::string quoted(const fs::path& p) {
    // The JSON form brings the quotes and escapes any quote, backslash or control character in the
    // path.
    return support::to_compact(support::Json(shown(p)));
}

std::string random_suffix() {
    static constexpr char chars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so concurrent saves need no lock. Two threads drawing the same
    // name is settled by O_EXCL in create_temp.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // Both bounds are inclusive: 0 to 61 covers the 26 + 26 + 10 characters and stops before the
    // terminating null.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string s(6, 'x');
    for (char& c : s) c = chars[pick(rng)];
    return s;
}

// The temporary file is closed and removed unless released.
class TempFile {
public:
    TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        // The descriptor is closed even after release(), which gives up only the removal of the
        // file.
        if (fd_ >= 0) ::close(fd_);
        if (!released_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    void release() { released_ = true; }

private:
    int fd_;
    fs::path path_;
    bool released_ = false;
};

struct TargetInfo {
    bool exists = false;
    bool is_dir = false;
    bool read_only = false;
    mode_t mode = 0;
};

// The target's attributes, links followed.
std::optional<TargetInfo> read_target(const fs::path& target) {
    struct stat st {};
    // Any stat failure gives none, a denied lookup as much as a missing file; callers take it as
    // no known obstacle.
    if (::stat(target.c_str(), &st) != 0) return std::nullopt;
    TargetInfo info;
    info.exists = true;
    info.is_dir = S_ISDIR(st.st_mode);
    // Mode bits, not access(): root may write anywhere, yet a file without write
    // bits was made read-only on purpose.
    info.read_only = !info.is_dir && (st.st_mode & 0222) == 0;
    // Drops the file type and keeps the set-id and sticky bits along with the permissions.
    info.mode = st.st_mode & 07777;
    return info;
}

// A new temporary file in `folder`; the failure text names the system error and
// the temporary file's path.
std::expected<std::unique_ptr<TempFile>, std::string> create_temp(const fs::path& folder) {
    for (int clash = 0; clash <= 65536; ++clash) {
        fs::path candidate = folder / (".tmp" + random_suffix());
        // O_EXCL fails with EEXIST when anything has this name, even a dangling link, so an
        // existing file is never opened. The umask narrows 0666; stage_file later applies the mode
        // of a file being replaced.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Held by pointer, since a copy of TempFile would close the descriptor and unlink the path
        // a second time.
        if (fd >= 0) return std::make_unique<TempFile>(fd, candidate);
        if (errno == EEXIST) continue;
        return std::unexpected(system_error_text(errno) + " at path " + quoted(candidate));
    }
    return std::unexpected(std::string("too many temporary files exist"));
}

// Permission errors are retried like busy ones; anything else, such as ENOSPC or EROFS, ends the
// loop in replace_with_staged at once.
bool retryable(int error) {
    return error == EBUSY || error == ETXTBSY || error == EACCES || error == EPERM;
}

// The message of a replacement given up after `attempts`, with the last error.
std::string replace_failure(const fs::path& target, int attempts, int error) {
    // Read afresh, so the hint fits the target as it is now and not as it was at the first
    // attempt.
    auto last = read_target(target);
    std::string hint = last && last->read_only
                           ? "The destination file is read-only."
                           : "Check the file's permissions and whether another app or sync "
                             "service is holding it open.";
    return "Could not replace '" + shown(target) + "' after " + std::to_string(attempts) +
           " attempt(s): " + system_error_text(error) + ". " + hint;
}

// Splits a project-relative path into plain names, or fails with "Invalid project path".
std::expected<std::vector<std::string>, std::string> split_relative(std::string_view relative) {
    std::vector<std::string> parts;
    if (!relative.empty() && relative.front() == '/')
        return std::unexpected(std::string("Invalid project path"));
    std::size_t pos = 0;
    bool first = true;
    // Empty parts are skipped: "a//b/" gives "a" and "b". Empty input gives no parts at all, which
    // callers resolve to the root itself.
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        if (part == ".") {
            // Only a leading "." is refused: "./a" fails, while "a/./b" gives "a" and "b".
            if (first) return std::unexpected(std::string("Invalid project path"));
            continue;
        }
        // A backslash is a legal name character on Linux, but pages may mean it as
        // a separator: refuse it instead of guessing.
        if (part == ".." || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("Invalid project path"));
        parts.emplace_back(part);
        first = false;
    }
    return parts;
}

}  // namespace

void set_save_retry_sleep_for_tests(void (*sleep)(unsigned)) {
    // Null brings back the real sleep, so the retry loop never loads a null pointer.
    retry_sleep.store(sleep ? sleep : &real_sleep);
}

std::expected<void, std::string> probe_temporary_file(const fs::path& folder) {
    auto temp = create_temp(folder);
    if (!temp) return std::unexpected(temp.error());
    return {};  // the temporary file is closed and removed here
}

bool metadata_readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whole components are compared, so "/a/bc" is not within "/a/b". A path equal to the root counts
// as within it.
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

std::expected<StagedFile, std::string> stage_file(const fs::path& target, std::string_view bytes) {
    if (target.empty() || !target.has_filename() || target == target.root_path())
        return std::unexpected("Missing parent folder for '" + shown(target) + "'");
    // The temporary file has to share the target's folder, because rename cannot move a file
    // across file systems.
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    auto temp = create_temp(folder);
    if (!temp)
        return std::unexpected("Could not create a temporary save file beside '" + shown(target) +
                               "': " + temp.error());
    // From here until release(), every return removes the temporary file through its destructor.
    TempFile& tmp = **temp;

    if (!support::write_all(tmp.fd(), bytes))
        return std::unexpected("Could not write temporary data for '" + shown(target) +
                               "': " + support::last_system_error());
    if (auto before = read_target(target); before && !before->is_dir) {
        // The replaced file keeps its mode.
        ::fchmod(tmp.fd(), before->mode);
    }
    // Must precede the rename: otherwise a crash could leave the target's name on data that never
    // reached the device.
    if (::fsync(tmp.fd()) != 0)
        return std::unexpected("Could not flush temporary data for '" + shown(target) +
                               "': " + support::last_system_error());
    // Nothing can fail in the system after this, so the file now passes to the caller to rename or
    // remove.
    tmp.release();
    return StagedFile{tmp.path(), target};
}

std::expected<void, std::string> replace_with_staged(const StagedFile& staged,
                                                     bool refuse_read_only) {
    const fs::path& target = staged.target;
    int attempts = 0;
    int error = 0;
    for (;;) {
        ++attempts;
        auto info = refuse_read_only ? read_target(target) : std::nullopt;
        if (info && info->read_only) {
            error = EACCES;  // rename would ignore the mode; refuse as the platform would
        } else if (::rename(staged.temporary.c_str(), target.c_str()) == 0) {
            return {};
        } else {
            // Kept at once, since the stat in read_target below may overwrite errno.
            error = errno;
        }
        if (attempts == max_attempts || !retryable(error)) break;
        auto now = read_target(target);
        // Waiting does not help against a folder or a read-only file. A target with mode 0444
        // therefore ends here after one attempt without a sleep, and its message equals the one
        // from refuse_read_only_target.
        if (now && (now->is_dir || (refuse_read_only && now->read_only))) break;
        retry_sleep.load()(retry_waits_ms[static_cast<std::size_t>(attempts - 1)]);
    }
    return std::unexpected(replace_failure(target, attempts, error));
}

std::expected<void, std::string> refuse_read_only_target(const fs::path& target) {
    auto info = read_target(target);
    if (info && info->read_only) return std::unexpected(replace_failure(target, 1, EACCES));
    return {};
}

void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename is done; a failed folder flush loses nothing already written
    ::close(fd);
}

bool is_temporary_file_name(std::string_view name) {
    // Ten is the 4 characters of ".tmp" plus the 6 of random_suffix; a change to either must be
    // made here too.
    if (name.size() != 10 || !name.starts_with(".tmp")) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::expected<void, std::string> save_file_atomically(const fs::path& target,
                                                      std::string_view bytes) {
    auto staged = stage_file(target, bytes);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (auto replaced = replace_with_staged(*staged, true); !replaced) {
        ::unlink(staged->temporary.c_str());
        return replaced;
    }
    // Taken from the temporary path, not the target: for a bare "notes.txt" the target's parent is
    // empty, while the temporary file lies under ".".
    sync_folder(staged->temporary.parent_path());
    return {};
}

std::expected<fs::path, std::string> resolve_project_path(const fs::path& root,
                                                          std::string_view relative) {
    auto parts = split_relative(relative);
    if (!parts) return std::unexpected(parts.error());
    fs::path joined = root;
    for (const auto& part : *parts) joined /= part;
    std::error_code ec;
    // canonical follows links and needs an existing item, so the check below sees the real
    // location. It holds only if `root` is canonical as well.
    fs::path canonical = fs::canonical(joined, ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    if (!is_within(canonical, root))
        return std::unexpected(std::string("Path leaves the project folder"));
    return canonical;
}

std::expected<fs::path, std::string> ensure_project_directory(const fs::path& root,
                                                              std::string_view relative) {
    // The components are checked before anything is created, so a parent component
    // can never make a folder appear outside the project.
    auto parts = split_relative(relative);
    if (!parts) return std::unexpected(parts.error());
    fs::path joined = root;
    for (const auto& part : *parts) joined /= part;

    // canonical cannot take a path that does not exist yet, so this climbs to the closest ancestor
    // that does: for "a/b/c" with only "a" present, it stops at root/a.
    fs::path nearest = joined;
    struct stat st {};
    while (::stat(nearest.c_str(), &st) != 0) {
        fs::path parent = nearest.parent_path();
        if (parent == nearest || parent.empty())
            return std::unexpected(std::string("Missing project parent"));
        nearest = parent;
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(nearest, ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    if (!is_within(canonical, root))
        return std::unexpected(std::string("Directory leaves the project folder"));
    fs::create_directories(joined, ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    // Now that the folders exist, the full path is resolved and checked, not just its nearest
    // ancestor.
    return resolve_project_path(root, relative);
}

std::string sha256_hex(std::string_view bytes) {
    auto digest = support::sha256(bytes);
    return support::hex_lower(digest.data(), digest.size());
}

}  // namespace quenfall
