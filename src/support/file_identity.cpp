#include "support/file_identity.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>

#include <atomic>

namespace quenfall::support {

namespace {

std::atomic<bool> caches_enabled{true};
std::atomic<std::uint64_t> hits{0};
std::atomic<std::int64_t> simulated_granularity{0};

constexpr std::int64_t ns_per_second = 1'000'000'000;
// Far above any kernel tick, and small beside the two seconds between polls.
constexpr std::int64_t least_margin_ns = 100'000'000;

std::int64_t nanos(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

// Local file systems that stamp times from this machine's clock and keep a change
// time that no program can set.
bool stamps_from_local_clock(long type) {
    switch (static_cast<unsigned long>(type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
        case 0x2fc12fc1:  // zfs
        case 0xca451a4e:  // bcachefs
            return true;
        default:
            return false;
    }
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
    FileIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size),
                          static_cast<std::uint32_t>(st.st_mode), nanos(st.st_mtim),
                          nanos(st.st_ctim)};
    if (const std::int64_t g = simulated_granularity.load(); g > 0) {
        identity.modified_ns -= identity.modified_ns % g;
        identity.changed_ns -= identity.changed_ns % g;
    }
    return identity;
}

std::optional<FileIdentity> regular_file_identity(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identity_of(st);
}

std::int64_t file_clock_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanos(now);
}

std::optional<std::int64_t> racy_margin_ns(const std::filesystem::path& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0 || !stamps_from_local_clock(fs.f_type))
        return std::nullopt;
    struct timespec tick {};
    std::int64_t margin = least_margin_ns;
    if (::clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0)
        margin = std::max(margin, 4 * nanos(tick));
    return margin + simulated_granularity.load();
}

void set_timestamp_granularity_for_tests(std::int64_t granularity_ns) {
    simulated_granularity.store(granularity_ns);
}

void set_identity_caches_enabled(bool enabled) {
    caches_enabled.store(enabled);
}

bool identity_caches_enabled() {
    return caches_enabled.load();
}

std::uint64_t identity_cache_hits() {
    return hits.load();
}

void count_identity_cache_hit() {
    hits.fetch_add(1);
}

}  // namespace quenfall::support
