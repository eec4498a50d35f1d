// Knowing that a file is unchanged without reading it: its identity (device,
// inode, size, modification and change times in nanoseconds) as it was when its
// bytes were read, trusted only when those times were already older than the
// read by more than the file system's timestamp granularity. A file written again
// within one timestamp tick keeps its times, so a file that was that young when
// it was read is read again next time (the racy-clean rule).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenfall::support {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st);

// The identity of the regular file `name` in the folder `dir_fd`, links not
// followed; none for anything else or on failure.
std::optional<FileIdentity> regular_file_identity(int dir_fd, const char* name);

// The real-time clock in nanoseconds: the clock file times are stamped from.
std::int64_t file_clock_ns();

// How much older than a read a file's times must be for its identity to stand for
// its bytes on the file system holding `folder`; none when that file system's
// times cannot be trusted for it (network, FUSE and FAT-like file systems, whose
// times come from another clock or have no change time).
std::optional<std::int64_t> racy_margin_ns(const std::filesystem::path& folder);

// Makes file times read as if the file system kept them only to multiples of
// `granularity_ns` (0: as they are), with the racy margin grown to match: tests
// use it to meet, on any kernel, the same-tick rewrites of coarse file systems.
void set_timestamp_granularity_for_tests(std::int64_t granularity_ns);

// Whether identity caches answer at all; off, every read happens as without them.
// For tests that compare both.
void set_identity_caches_enabled(bool enabled);
bool identity_caches_enabled();

// How many answers identity caches gave instead of a read, over the process.
std::uint64_t identity_cache_hits();
void count_identity_cache_hit();

// What was worked out from a few files of one item of a project folder, kept with
// those files' identities. Another folder starts afresh.
template <class Value>
class IdentityCache {
public:
    // The value remembered for `key` when `files` (taken now) are the identities
    // it was remembered with and were old enough then.
    std::optional<Value> find(const std::filesystem::path& root, std::string_view key,
                              const std::vector<FileIdentity>& files) {
        if (!identity_caches_enabled()) return std::nullopt;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!use_root(root)) return std::nullopt;
        auto it = entries_.find(key);
        if (it == entries_.end() || it->second.files != files) return std::nullopt;
        // A clock set back could stamp a new write with times already seen.
        if (file_clock_ns() < it->second.read_at) return std::nullopt;
        for (const FileIdentity& f : files)
            // A file on another file system (mounted inside the project) is not
            // covered by the root's margin.
            if (f.device != root_device_ ||
                std::max(f.modified_ns, f.changed_ns) + *margin_ >= it->second.read_at)
                return std::nullopt;
        count_identity_cache_hit();
        return it->second.value;
    }

    // Remembers `value`, worked out from files whose identities were `files` both
    // before and after they were read; `read_at` is file_clock_ns() taken before
    // the identities were.
    void remember(const std::filesystem::path& root, std::string_view key,
                  std::vector<FileIdentity> files, std::int64_t read_at, Value value) {
        if (!identity_caches_enabled()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!use_root(root)) return;
        entries_.insert_or_assign(std::string(key),
                                  Entry{std::move(files), read_at, std::move(value)});
    }

private:
    struct Entry {
        std::vector<FileIdentity> files;
        std::int64_t read_at;
        Value value;
    };

    bool use_root(const std::filesystem::path& root) {
        if (root_ != root) {
            root_ = root;
            entries_.clear();
            margin_ = racy_margin_ns(root);
            struct stat st {};
            if (::stat(root.c_str(), &st) != 0) margin_.reset();
            root_device_ = static_cast<std::uint64_t>(st.st_dev);
        }
        return margin_.has_value();
    }

    std::mutex mutex_;
    std::filesystem::path root_;
    std::optional<std::int64_t> margin_;
    std::uint64_t root_device_ = 0;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quenfall::support
