/*
 * Turns a gzip-compressed tar file into a version folder under the app folder and moves the
 * `current` link to it. `unpack_package` checks the gzip signature, then `unpack_entries` reads
 * headers and file contents in turn from one forward-only stream, so each step must consume
 * exactly its own bytes. `unpack_version` does this in a staging folder next to the target and
 * puts the finished tree in place with `exchange`. Its result has to be settled afterwards with
 * `keep_version` or `roll_back_version`; `install_package` does so once `switch_current` has
 * succeeded or failed. Errors come back as text to show, while removal of leftovers is best effort
 * and reports nothing.
 */
#include "update/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <vector>

#include "support/system_error.hpp"
#include "support/unique_fd.hpp"

namespace quenfall::update {

namespace fs = std::filesystem;

namespace {

// Tar's unit: a header fills one block, and file contents are padded with filler up to the next
// multiple of it.
constexpr std::size_t block = 512;
// Far above any real package; a guard against a compressed bomb.
constexpr std::uint64_t unpacked_limit = 4ull << 30;

std::string failed(std::string_view what) {
    return "Unable to install the update: " + std::string(what);
}

// Reads the decompressed stream front to back, with no way to seek. Check `valid()` before the
// first `read`, since the constructor reports failure only through it.
class GzipReader {
public:
    explicit GzipReader(int fd) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return;
        // `gzclose` closes the descriptor it was given, so zlib gets a duplicate and the caller's
        // `fd` stays open. The two share one file offset, so the caller's position moves as this
        // reader advances.
        int copy = ::dup(fd);
        if (copy < 0) return;
        file_ = gzdopen(copy, "rb");
        if (!file_) ::close(copy);
    }
    ~GzipReader() {
        if (file_) gzclose(file_);
    }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
    bool valid() const { return file_ != nullptr; }
    // Reads exactly `size` bytes; false on a short or damaged stream.
    bool read(char* out, std::size_t size) {
        while (size > 0) {
            // `gzread` takes an unsigned count and returns an int, so requests are capped at 1 MiB
            // to stay within both types.
            unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20));
            int got = gzread(file_, out, chunk);
            // Zero is the end of the stream and a negative value a damaged one. Callers only ask
            // for bytes the archive must still hold, so both count as failure.
            if (got <= 0) return false;
            out += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    gzFile file_ = nullptr;
};

// Header text fields end at a NUL only when they are shorter than the field, so a name that fills
// all 100 bytes has none and `size` is what stops the scan.
std::string field(const char* header, std::size_t offset, std::size_t size) {
    const char* start = header + offset;
    std::size_t length = 0;
    while (length < size && start[length] != '\0') ++length;
    return std::string(start, length);
}

// Skips leading spaces and NULs and stops at the first one after a digit: "0000644" followed by a
// NUL gives 420, which is 0644. A field without digits, or with any other character before the
// number ends, gives nothing; that includes the binary form some tar writers use for very large
// sizes.
std::optional<std::uint64_t> octal(const char* header, std::size_t offset, std::size_t size) {
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < size; ++i) {
        char c = header[offset + i];
        if (c == '\0' || c == ' ') {
            if (digits) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        // Multiplying by 8 shifts left by three bits, so a value with one of its top three bits
        // set would overflow.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

// The sum is made over the whole header with the eight checksum bytes counted as spaces, because
// the writer computed it before filling them in. Bytes are added as unsigned, otherwise names with
// non-ASCII characters would give a different sum wherever char is signed.
bool checksum_matches(const char* header) {
    auto stored = octal(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < block; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == *stored;
}

// The entry's relative path split into components, refusing absolute paths, ".."
// and anything else that could leave the destination.
std::expected<std::vector<std::string>, std::string> entry_components(const std::string& name) {
    if (name.empty()) return std::unexpected(failed("the package holds an entry without a name."));
    if (name.front() == '/')
        return std::unexpected(failed("the package holds an absolute path, " + name + "."));
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The `<=` lets a name that ends in "/" run one last round with an empty part, which is
    // dropped. "./bin//quenfall" becomes {"bin", "quenfall"}, and "./" becomes an empty list,
    // meaning the destination itself.
    while (at <= name.size()) {
        auto end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(at, end - at);
        if (part == "..")
            return std::unexpected(
                failed("the package holds a path that leaves its folder, " + name + "."));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = end + 1;
    }
    return parts;
}

// Creates the first `count` components below `root`, one level at a time. A file entry passes one
// less than its number of parts, so a package need not list a folder before the files in it.
std::expected<void, std::string> make_folders(const fs::path& root,
                                              const std::vector<std::string>& parts,
                                              std::size_t count) {
    fs::path folder = root;
    for (std::size_t i = 0; i < count; ++i) {
        folder /= parts[i];
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(failed(support::last_system_error()));
        struct stat info {};
        // EEXIST only says that something has the name. `lstat` does not follow links, so an
        // earlier file or a link in this place is refused rather than used as a folder.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return std::unexpected(failed("the package holds a file and a folder of one name."));
    }
    return {};
}

// Consumes the entry's contents and its padding from `reader`, which leaves the stream at the next
// header. On failure a partly written file can remain; `unpack_package` removes the whole
// destination then.
std::expected<void, std::string> write_entry(GzipReader& reader, const fs::path& path,
                                             std::uint64_t size, bool executable) {
    // O_EXCL makes a second entry for the same path fail instead of overwriting the first, and
    // that failure is told apart below by EEXIST.
    support::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 executable ? 0755 : 0644));
    if (!out.valid()) {
        if (errno == EEXIST) return std::unexpected(failed("the package holds one path twice."));
        return std::unexpected(failed(support::last_system_error()));
    }
    std::vector<char> buffer(1 << 16);
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (!reader.read(buffer.data(), chunk))
            return std::unexpected(failed("the package is damaged."));
        for (std::size_t written = 0; written < chunk;) {
            ssize_t n = ::write(out.get(), buffer.data() + written, chunk - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(failed(support::last_system_error()));
            written += static_cast<std::size_t>(n);
        }
        left -= chunk;
    }
    // The filler after the contents: 1000 bytes leave 488 in the last block, so 24 follow; 1024
    // bytes leave none, which the outer `% block` turns from 512 into 0.
    std::size_t padding = static_cast<std::size_t>((block - size % block) % block);
    if (padding && !reader.read(buffer.data(), padding))
        return std::unexpected(failed("the package is damaged."));
    // Contents must reach the disk before the folder is renamed into place, or a crash could leave
    // a version folder with empty or partial files.
    if (::fsync(out.get()) != 0) return std::unexpected(failed(support::last_system_error()));
    return {};
}

// Handles entries in archive order until a block of zeros, and reads nothing after it. A stream
// that ends without such a block is damaged, so a truncated package is refused even when the cut
// falls between two entries.
std::expected<void, std::string> unpack_entries(GzipReader& reader, const fs::path& root) {
    std::array<char, block> header{};
    std::uint64_t total = 0;
    bool any = false;
    for (;;) {
        if (!reader.read(header.data(), block))
            return std::unexpected(failed("the package is damaged."));
        bool zero = std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; });
        if (zero) break;
        if (!checksum_matches(header.data()))
            return std::unexpected(failed("the package is damaged."));
        std::string name = field(header.data(), 0, 100);
        // The ustar format splits long paths: the prefix field holds the leading folders and the
        // name field the rest. Without the marker those bytes have no such meaning and are
        // ignored.
        if (std::memcmp(header.data() + 257, "ustar", 5) == 0) {
            std::string prefix = field(header.data(), 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        char type = header[156];
        // The joined name is checked, not the two fields separately, so a ".." or a leading "/"
        // coming from the prefix is refused too.
        auto parts = entry_components(name);
        if (!parts) return std::unexpected(parts.error());
        auto size = octal(header.data(), 124, 12);
        if (!size) return std::unexpected(failed("the package is damaged."));
        if (type == '1' || type == '2')
            return std::unexpected(failed("the package holds a link, " + name + "."));
        if (type == '3' || type == '4' || type == '6')
            return std::unexpected(failed("the package holds a device or pipe, " + name + "."));
        if (type == '5') {
            // An empty list is fine here: an entry for "./" asks for the root, which exists
            // already.
            if (auto made = make_folders(root, *parts, parts->size()); !made) return made;
        } else if (type == '0' || type == '\0') {
            if (parts->empty())
                return std::unexpected(failed("the package holds an entry without a name."));
            // The size is counted before anything is written, so an entry that would pass the
            // limit leaves no data on disk. Twelve octal digits stay below 2^36, so the sum cannot
            // wrap around.
            total += *size;
            if (total > unpacked_limit) return std::unexpected(failed("the package is too large."));
            if (auto made = make_folders(root, *parts, parts->size() - 1); !made) return made;
            fs::path path = root;
            for (const auto& part : *parts) path /= part;
            // Only the execute bits of the stored mode matter: any of them gives 0755, none gives
            // 0644. Set-user-ID bits and unusual permissions in a package are thus dropped.
            auto mode = octal(header.data(), 100, 8).value_or(0644);
            if (auto written = write_entry(reader, path, *size, (mode & 0111) != 0); !written)
                return written;
        } else {
            // This also refuses extended headers and long-name records, so a package has to be
            // written with paths that fit the plain ustar fields.
            return std::unexpected(
                failed("the package holds an entry of an unknown kind, " + name + "."));
        }
        any = true;
    }
    if (!any) return std::unexpected(failed("the package is empty."));
    return {};
}

std::string random_suffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    // The array's size includes the terminating NUL; subtracting one keeps it from being picked.
    for (int i = 0; i < 8; ++i) suffix += letters[device() % (sizeof letters - 1)];
    return suffix;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// So that a rename or a new link in the folder survives a crash.
void sync_folder(const fs::path& folder) {
    if (int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Puts `from` at `to`: a folder already at `to` is swapped to `from` in one step, so a
// link to `to` always finds a folder. Where the file system cannot swap, the folder
// at `to` is moved to `from` first.
bool exchange(const fs::path& from, const fs::path& to) {
    // RENAME_EXCHANGE needs both paths to exist. With ENOENT there is normally nothing at `to`
    // yet, so a plain rename is enough.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno == ENOENT) return ::rename(from.c_str(), to.c_str()) == 0;
    // EINVAL and ENOSYS mean that the file system or kernel has no such swap. Any other error is
    // final, and errno still holds it for the caller's message.
    if (errno != EINVAL && errno != ENOSYS) return false;
    fs::path aside = to.parent_path() / (".exchanging-" + random_suffix());
    bool moved = ::rename(to.c_str(), aside.c_str()) == 0;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Moving the earlier folder back may change errno, and callers build their message from it
        // after a false result.
        int saved = errno;
        if (moved) ::rename(aside.c_str(), to.c_str());
        errno = saved;
        return false;
    }
    // `from` is free by now, so the earlier folder goes there and both ways of exchanging end
    // alike. If that fails it is deleted, as callers would not know its temporary name.
    if (moved && ::rename(aside.c_str(), from.c_str()) != 0) remove_quietly(aside);
    return true;
}

}  // namespace

std::expected<void, std::string> unpack_package(int fd, const fs::path& destination) {
    // zlib would read a file without gzip's signature as it stands; a package is gzip.
    unsigned char magic[2] = {};
    // `pread` leaves the file offset alone, and GzipReader goes back to the start anyway, so the
    // signature is still there for zlib to read.
    if (::pread(fd, magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
        return std::unexpected(failed("the package is not a gzip file."));
    GzipReader reader(fd);
    if (!reader.valid()) return std::unexpected(failed("the package cannot be read."));
    // `mkdir` fails if anything is already there, and returning at this point means that
    // `remove_quietly` below only ever deletes a folder made by this call.
    if (::mkdir(destination.c_str(), 0755) != 0)
        return std::unexpected(failed(support::last_system_error()));
    auto unpacked = unpack_entries(reader, destination);
    if (!unpacked) remove_quietly(destination);
    return unpacked;
}

std::expected<UnpackedVersion, std::string> unpack_version(int fd, const fs::path& app_folder,
                                                           std::string_view version) {
    std::error_code error;
    fs::create_directories(app_folder, error);
    if (error) return std::unexpected(failed(error.message() + "."));
    std::string name(version);
    // The name becomes a path component. A leading dot would allow ".." or clash with the
    // temporary names, a slash would reach another folder, and `current` would replace the link.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos ||
        name == current_link)
        return std::unexpected(failed("the version is not a folder name."));

    // Staging inside the app folder keeps both ends of the later rename on one file system.
    // Version 1.4.0 is unpacked in ".unpacking-1.4.0-" plus eight random characters.
    fs::path staging = app_folder / (std::string(unpacking_prefix) + name + "-" + random_suffix());
    if (auto unpacked = unpack_package(fd, staging); !unpacked)
        return std::unexpected(unpacked.error());
    struct stat info {};
    fs::path staged_executable = staging / installed_executable;
    // Checked before the exchange, so a package without a runnable program never takes the place
    // of a working copy.
    if (::lstat(staged_executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0) {
        remove_quietly(staging);
        return std::unexpected(failed("the package holds no program."));
    }

    fs::path target = app_folder / name;
    fs::path previous = app_folder / (std::string(replaced_prefix) + name + "-" + random_suffix());
    std::optional<fs::path> replaced;
    if (!exchange(staging, target)) {
        // The message is taken first because the removal can overwrite errno.
        std::string why = support::last_system_error();
        remove_quietly(staging);
        return std::unexpected(failed(why));
    }
    // If there was no earlier copy, the rename has used up the staging path. If it still exists,
    // it holds the earlier copy, and `replaced` records where that copy is even when moving it
    // aside fails.
    if (fs::exists(staging)) {
        // The earlier copy, now at the staging path, waits aside under a name of its own.
        if (::rename(staging.c_str(), previous.c_str()) == 0) replaced = previous;
        else replaced = staging;
    }
    sync_folder(app_folder);
    return UnpackedVersion{target, target / installed_executable, replaced};
}

void keep_version(const UnpackedVersion& unpacked) {
    if (unpacked.replaced) remove_quietly(*unpacked.replaced);
}

// With no earlier copy the folder is simply deleted. Otherwise the two are swapped, after which
// the `replaced` path holds the new copy, and that is what gets deleted; if the swap fails, both
// are left in place.
void roll_back_version(const UnpackedVersion& unpacked) {
    if (!unpacked.replaced) {
        remove_quietly(unpacked.folder);
    } else if (exchange(*unpacked.replaced, unpacked.folder)) {
        remove_quietly(*unpacked.replaced);
    }
    sync_folder(unpacked.folder.parent_path());
}

// The link's target is the bare version name, resolved relative to the app folder. Whether that
// folder exists is not checked, so unpack the version first.
std::expected<void, std::string> switch_current(const fs::path& app_folder,
                                                std::string_view version) {
    std::string name(version);
    fs::path link = app_folder / (".current-" + random_suffix());
    if (::symlink(name.c_str(), link.c_str()) != 0)
        return std::unexpected(failed(support::last_system_error()));
    // A rename replaces an existing link in one step, whereas `symlink` would fail on an existing
    // name and deleting first would leave a moment without `current`.
    if (::rename(link.c_str(), (app_folder / current_link).c_str()) != 0) {
        std::string why = support::last_system_error();
        ::unlink(link.c_str());
        return std::unexpected(failed(why));
    }
    sync_folder(app_folder);
    return {};
}

std::expected<fs::path, std::string> install_package(int fd, const fs::path& app_folder,
                                                     std::string_view version) {
    auto unpacked = unpack_version(fd, app_folder, version);
    if (!unpacked) return std::unexpected(unpacked.error());
    if (auto switched = switch_current(app_folder, version); !switched) {
        roll_back_version(*unpacked);
        return std::unexpected(switched.error());
    }
    // Only now does the earlier copy go: until the switch has succeeded, the rollback above may
    // need it.
    keep_version(*unpacked);
    return unpacked->executable;
}

// Entries are judged by name alone, so anything else in the folder goes too, temporary folders
// included. Keeping the `current` link does not keep its target: the caller has to list that
// version in `kept`.
void remove_versions_except(const fs::path& app_folder, const std::vector<std::string>& kept) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(app_folder, error)) {
        std::string name = entry.path().filename().string();
        if (name == current_link || std::find(kept.begin(), kept.end(), name) != kept.end())
            continue;
        remove_quietly(entry.path());
    }
}

// A folder that is missing or cannot be opened gives an empty iteration, so there is nothing to do
// and no error.
void remove_downloads(const fs::path& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (name.ends_with(".tar.gz") || name.ends_with(".tar.gz.part"))
            fs::remove(entry.path(), error);
    }
}

std::optional<std::string> installed_version(const fs::path& executable,
                                             const fs::path& app_folder) {
    std::error_code error;
    // Links are resolved on both sides before comparing, so a program started through
    // `current`/bin/quenfall is reported under its real version folder, such as "1.4.0".
    fs::path real = fs::canonical(executable, error);
    if (error) return std::nullopt;
    fs::path folder = fs::canonical(app_folder, error);
    if (error) return std::nullopt;
    // <app>/<version>/bin/quenfall
    fs::path version_folder = real.parent_path().parent_path();
    if (version_folder.parent_path() != folder) return std::nullopt;
    // The parent check alone would accept any file two levels below the version folder, for
    // example one in "lib".
    if (fs::relative(real, version_folder) != fs::path(installed_executable)) return std::nullopt;
    return version_folder.filename().string();
}

// An existing folder is accepted if it belongs to the user, and its mode is tightened if needed.
std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::unexpected("Unable to prepare the update folder: " + error.message() + ".");
    struct stat info {};
    // `lstat` looks at the last component itself, so a link to a folder is refused even though
    // `create_directories` accepts it. Type and owner are checked before the mode is changed.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected("Unable to prepare the update folder: " +
                               support::last_system_error());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::unexpected(
            std::string("The update folder is not a private folder of this user."));
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected("Unable to prepare the update folder: " +
                               support::last_system_error());
    return {};
}

}  // namespace quenfall::update
