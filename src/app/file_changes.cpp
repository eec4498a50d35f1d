#include "app/file_changes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "app/save_lock.hpp"
#include "support/file_bytes.hpp"
#include "support/json.hpp"
#include "support/system_error.hpp"
#include "support/test_hook.hpp"
#include "support/unique_fd.hpp"
#include "support/uuid.hpp"

namespace quenfall {

namespace fs = std::filesystem;
using support::Json;
using support::UniqueFd;

namespace {

// A temporary file younger than this may still belong to a save under way, in this
// program or another one with the same project open.
constexpr std::time_t stale_after_seconds = 60;
// An intent record names a few dozen files at most.
constexpr std::size_t record_limit = 1'000'000;

constexpr const char* unfinished_text =
    " The rest of this save is completed the next time Quenfall saves in or opens this "
    "project.";

// Roots of projects where a change of this process stopped after its record was
// written; the next change there finishes it first.
struct Unfinished {
    std::mutex mutex;
    std::set<fs::path> roots;
};

Unfinished& unfinished() {
    static Unfinished instance;
    return instance;
}

void mark_unfinished(const fs::path& root, bool is_unfinished) {
    Unfinished& u = unfinished();
    std::lock_guard<std::mutex> held(u.mutex);
    if (is_unfinished)
        u.roots.insert(root);
    else
        u.roots.erase(root);
}

bool is_unfinished(const fs::path& root) {
    Unfinished& u = unfinished();
    std::lock_guard<std::mutex> held(u.mutex);
    return u.roots.contains(root);
}

// Warnings of changes that gave way at recovery, by project root, until the
// project's overview hands them out.
struct GivenWay {
    std::mutex mutex;
    std::map<fs::path, std::vector<std::string>> warnings;
};

GivenWay& given_way() {
    static GivenWay instance;
    return instance;
}

void add_recovery_warning(const fs::path& root, std::string warning) {
    GivenWay& g = given_way();
    std::lock_guard<std::mutex> held(g.mutex);
    g.warnings[root].push_back(std::move(warning));
}

// Whether `relative` is a project-relative path of plain names joined by "/".
bool plain_relative(std::string_view relative) {
    if (relative.empty()) return false;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view part = relative.substr(pos, end - pos);
        if (part.empty() || part == "." || part == ".." ||
            part.find('\0') != std::string_view::npos)
            return false;
        pos = end + 1;
    }
    return true;
}

std::string parent_of(std::string_view relative) {
    std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string name_of(std::string_view relative) {
    std::size_t slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// An entry a rename moves, known apart from the rename itself (which changes only
// its change time): a folder by its inode, a file also by its size and modification.
struct EntryId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const EntryId&) const = default;
};

EntryId entry_id_of(const struct stat& st) {
    const support::FileIdentity id = support::identity_of(st);
    if (S_ISDIR(st.st_mode)) return {id.device, id.inode, true, 0, 0};
    return {id.device, id.inode, false, id.size, id.modified_ns};
}

struct Pair {
    std::string temporary;
    std::string target;
    // Files: the digest of what the step puts at the target (absent from records of
    // older programs), and whether the file stays when the change gives way.
    std::string left;
    bool stays = false;
    // Renames: the entry moved.
    std::optional<EntryId> entry;
};

// A file the change replaces or removes, as the change found it (none: no regular
// file there).
struct Found {
    std::string relative;
    std::optional<support::FileIdentity> identity;
};

// What a change does, in this order: one entry renamed (`from` in `temporary`,
// `to` in `target`), temporary files renamed over their targets, files removed.
struct Record {
    std::vector<Pair> renames;
    std::vector<Pair> files;
    std::vector<std::string> removals;
    // Absent from records of older programs.
    std::vector<Found> found;
    // Files put in place only when the change gives way; absent from older records.
    std::vector<Pair> kept;
    // What the writer is told when the change gives way; absent from older records.
    std::string warning;
};

Json identity_json(const std::optional<support::FileIdentity>& identity) {
    if (!identity) return nullptr;
    return Json::array({identity->device, identity->inode, identity->size, identity->mode,
                        identity->modified_ns, identity->changed_ns});
}

std::optional<std::optional<support::FileIdentity>> parse_identity(const Json& value) {
    if (value.is_null()) return std::optional<support::FileIdentity>();
    if (!value.is_array() || value.size() != 6) return std::nullopt;
    for (const Json& part : value)
        if (!part.is_number_integer()) return std::nullopt;
    return support::FileIdentity{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>(),
                                 value[2].get<std::uint64_t>(), value[3].get<std::uint32_t>(),
                                 value[4].get<std::int64_t>(),  value[5].get<std::int64_t>()};
}

std::string record_text(const Record& r) {
    auto pairs_of = [](const std::vector<Pair>& pairs, const char* first, const char* second) {
        Json list = Json::array();
        for (const Pair& p : pairs) {
            Json pair = Json::object();
            pair[first] = p.temporary;
            pair[second] = p.target;
            if (!p.left.empty()) pair["left"] = p.left;
            if (p.stays) pair["stays"] = true;
            if (p.entry)
                pair["entry"] = Json::array({p.entry->device, p.entry->inode, p.entry->folder,
                                             p.entry->size, p.entry->modified_ns});
            list.push_back(std::move(pair));
        }
        return list;
    };
    Json record = Json::object();
    // A program that knows only replacements must not finish half of a change.
    const bool only_files = r.renames.empty() && r.removals.empty();
    record["version"] = only_files ? 1 : 2;
    record["files"] = pairs_of(r.files, "temporary", "target");
    if (!only_files) {
        record["renames"] = pairs_of(r.renames, "from", "to");
        record["removals"] = r.removals;
    }
    Json found = Json::array();
    for (const Found& f : r.found)
        found.push_back(Json{{"path", f.relative}, {"identity", identity_json(f.identity)}});
    record["found"] = std::move(found);
    // Older programs read the rest of the record as before and sweep these files.
    if (!r.kept.empty()) record["kept"] = pairs_of(r.kept, "temporary", "target");
    if (!r.warning.empty()) record["warning"] = r.warning;
    return support::to_compact(record);
}

std::optional<std::vector<Pair>> parse_pairs(const Json& list, const char* first,
                                             const char* second) {
    if (!list.is_array()) return std::nullopt;
    std::vector<Pair> pairs;
    for (const Json& item : list) {
        if (!item.is_object() || !item.contains(first) || !item.contains(second) ||
            !item[first].is_string() || !item[second].is_string())
            return std::nullopt;
        Pair p{item[first].get<std::string>(), item[second].get<std::string>()};
        if (!plain_relative(p.temporary) || !plain_relative(p.target) ||
            parent_of(p.temporary) != parent_of(p.target))
            return std::nullopt;
        if (auto left = item.find("left"); left != item.end()) {
            if (!left->is_string() || left->get<std::string>().size() != 64) return std::nullopt;
            p.left = left->get<std::string>();
        }
        if (auto stays = item.find("stays"); stays != item.end()) {
            if (!stays->is_boolean()) return std::nullopt;
            p.stays = stays->get<bool>();
        }
        if (auto entry = item.find("entry"); entry != item.end()) {
            if (!entry->is_array() || entry->size() != 5 || !(*entry)[2].is_boolean())
                return std::nullopt;
            for (int i : {0, 1, 3, 4})
                if (!(*entry)[i].is_number_integer()) return std::nullopt;
            p.entry = EntryId{(*entry)[0].get<std::uint64_t>(), (*entry)[1].get<std::uint64_t>(),
                              (*entry)[2].get<bool>(), (*entry)[3].get<std::uint64_t>(),
                              (*entry)[4].get<std::int64_t>()};
        }
        pairs.push_back(std::move(p));
    }
    return pairs;
}

// A record's steps; each pair lies in one folder.
std::optional<Record> parse_record(std::string_view bytes) {
    auto parsed = support::parse_json(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto version = parsed->find("version");
    auto files = parsed->find("files");
    if (version == parsed->end() || !(*version == 1 || *version == 2) || files == parsed->end())
        return std::nullopt;
    Record record;
    auto file_pairs = parse_pairs(*files, "temporary", "target");
    if (!file_pairs) return std::nullopt;
    for (const Pair& p : *file_pairs)
        if (!is_temporary_file_name(name_of(p.temporary))) return std::nullopt;
    record.files = std::move(*file_pairs);
    if (auto kept = parsed->find("kept"); kept != parsed->end()) {
        auto kept_pairs = parse_pairs(*kept, "temporary", "target");
        if (!kept_pairs) return std::nullopt;
        for (const Pair& p : *kept_pairs)
            if (!is_temporary_file_name(name_of(p.temporary))) return std::nullopt;
        record.kept = std::move(*kept_pairs);
    }
    if (auto warning = parsed->find("warning"); warning != parsed->end()) {
        if (!warning->is_string()) return std::nullopt;
        record.warning = warning->get<std::string>();
    }
    if (auto found = parsed->find("found"); found != parsed->end()) {
        if (!found->is_array()) return std::nullopt;
        for (const Json& item : *found) {
            if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
                !item.contains("identity") || !plain_relative(item["path"].get<std::string>()))
                return std::nullopt;
            auto identity = parse_identity(item["identity"]);
            if (!identity) return std::nullopt;
            record.found.push_back({item["path"].get<std::string>(), *identity});
        }
    }
    if (*version == 1) return record;
    auto renames = parsed->find("renames");
    auto removals = parsed->find("removals");
    if (renames == parsed->end() || removals == parsed->end() || !removals->is_array())
        return std::nullopt;
    auto rename_pairs = parse_pairs(*renames, "from", "to");
    if (!rename_pairs) return std::nullopt;
    record.renames = std::move(*rename_pairs);
    for (const Json& removal : *removals) {
        if (!removal.is_string() || !plain_relative(removal.get<std::string>()))
            return std::nullopt;
        record.removals.push_back(removal.get<std::string>());
    }
    return record;
}

std::optional<std::string> read_fd(int fd) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > record_limit) return std::nullopt;
    }
}

// The names of the intent records in the open folder `dir`.
std::vector<std::string> record_names(int dir) {
    std::vector<std::string> names;
    int copy = ::dup(dir);
    if (copy < 0) return names;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (struct dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".json") && name.front() != '.')
            names.emplace_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

UniqueFd open_intents(const fs::path& root) {
    return UniqueFd(
        ::open((root / intents_folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The temporary files every record names: a sweep must leave them for the change
// that needs them.
std::set<std::string> named_temporaries(const fs::path& root) {
    std::set<std::string> names;
    UniqueFd dir = open_intents(root);
    if (!dir.valid()) return names;
    for (const std::string& name : record_names(dir.get())) {
        // Anything but a regular file (a FIFO that would block, a link, a folder)
        // is no record, and is left alone.
        auto file = support::open_regular_file_at(dir.get(), name.c_str());
        if (!file) continue;
        auto bytes = read_fd(file->get());
        if (!bytes) continue;
        if (auto record = parse_record(*bytes)) {
            for (const Pair& p : record->files) names.insert(name_of(p.temporary));
            for (const Pair& p : record->kept) names.insert(name_of(p.temporary));
        }
    }
    return names;
}

// Whether the project-relative folder `relative` is reached from the root without
// following a link.
bool folder_without_links(const fs::path& root, const std::string& relative) {
    if (relative.empty()) return true;
    auto resolved = resolve_project_path(root, relative);
    return resolved && *resolved == (root / relative).lexically_normal();
}

// The digest of the regular file at `path` (a link not followed); none for anything
// else or when it cannot be read.
std::optional<std::string> digest_of(const fs::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return sha256_hex(bytes);
}

// Removes the regular file at `path`; anything else there (a folder, a FIFO, a link
// that a sync tool or an archive put in its place) is left alone. False only when a
// regular file could not be removed.
bool remove_regular(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Whether the file at `path` is still the one found with `identity`: the same file
// with the same size and modification time. Its change time is left out, as a
// change of its attributes alone (permissions, flags) leaves its words as they were.
bool still_found(const fs::path& path, const std::optional<support::FileIdentity>& identity) {
    const auto now = file_identity(path);
    if (!now || !identity) return now.has_value() == identity.has_value();
    return now->device == identity->device && now->inode == identity->inode &&
           now->size == identity->size && now->modified_ns == identity->modified_ns;
}

// The identity `relative` was found with, when the record holds one.
const Found* found_of(const Record& record, const std::string& relative) {
    for (const Found& f : record.found)
        if (f.relative == relative) return &f;
    return nullptr;
}

// Whether every file and entry the change touches is still as the change found it
// (its step not done) or as it left it (done). Records of older programs hold no
// digests or entries: what they left is taken as it is.
bool as_found_or_left(const fs::path& root, const Record& record) {
    for (const Pair& r : record.renames) {
        struct stat from {}, to{};
        const bool from_there = ::lstat((root / r.temporary).c_str(), &from) == 0;
        const bool to_there = ::lstat((root / r.target).c_str(), &to) == 0;
        // Both names taken, or neither: another program made or moved an entry.
        if (from_there == to_there) return false;
        if (r.entry && entry_id_of(from_there ? from : to) != *r.entry) return false;
    }
    for (const Pair& p : record.files) {
        struct stat st {};
        if (::lstat((root / p.temporary).c_str(), &st) == 0) {
            const Found* found = found_of(record, p.target);
            if (found && !still_found(root / p.target, found->identity)) return false;
        } else if (!p.left.empty() && digest_of(root / p.target) != p.left) {
            return false;
        }
    }
    for (const std::string& removal : record.removals) {
        const Found* found = found_of(record, removal);
        // Removed already, or still the file the change found.
        if (file_identity(root / removal) && found && !still_found(root / removal, found->identity))
            return false;
    }
    return true;
}

// Finishes the change of the record `name` in the open intents folder `dir`.
// False when it could not be finished and its record stays.
bool finish_record(const fs::path& root, int dir, const std::string& name) {
    UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    // A link, FIFO, socket, device or folder named like a record is none: left alone.
    if (!file.valid()) return errno == ENOENT || errno == ELOOP;
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return false;
    if (!S_ISREG(opened.st_mode)) return true;
    // Locked: the change is under way and finishes itself.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return true;
    // Finished and removed between the opening and the lock.
    struct stat held {
    }, named{};
    if (::fstat(file.get(), &held) != 0 ||
        ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return true;
    auto bytes = read_fd(file.get());
    if (!bytes) return false;
    auto record = parse_record(*bytes);
    if (!record) return false;
    // Its renames are one step against the saves of other programs, as its own
    // change would have been: a save never checks files this puts in place meanwhile.
    auto save_lock = SaveLock::take(root);
    if (!save_lock) return false;

    // Every folder the record names is reached without a link before anything in it
    // is read or changed.
    auto linked = [&](const std::string& relative) {
        return !folder_without_links(root, parent_of(relative));
    };
    for (const Pair& r : record->renames)
        if (linked(r.target)) return false;
    for (const std::vector<Pair>* pairs : {&record->files, &record->kept})
        for (const Pair& p : *pairs)
            if (linked(p.target)) return false;
    for (const std::string& removal : record->removals)
        if (linked(removal)) return false;

    std::set<fs::path> folders;
    auto end_record = [&] {
        save_lock->release();
        for (const fs::path& folder : folders) sync_folder(folder);
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return false;
        ::fsync(dir);
        return true;
    };
    // A file changed since the change was cut off: none of its remaining steps runs,
    // the newer files stay whole, and the change's own version is put beside them.
    auto give_way = [&] {
        std::vector<std::string> placed;
        for (const Pair& p : record->files) {
            const fs::path temporary = root / p.temporary;
            if (p.stays && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD,
                                       (root / p.target).c_str(), RENAME_NOREPLACE) == 0) {
                folders.insert(temporary.parent_path());
                continue;
            }
            remove_regular(temporary);
        }
        for (const Pair& p : record->kept) {
            const fs::path temporary = root / p.temporary;
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (root / p.target).c_str(),
                            RENAME_NOREPLACE) == 0) {
                folders.insert(temporary.parent_path());
                placed.push_back(p.target);
            } else if (errno != ENOENT) {
                return false;  // the record stays, and with it the kept file
            }
        }
        if (!end_record()) return false;
        // Told once: the record that would tell again is gone.
        if (!record->warning.empty()) {
            add_recovery_warning(root, record->warning);
        } else if (!placed.empty()) {
            std::string where;
            for (const std::string& target : placed)
                where += (where.empty() ? "\"" : " and \"") + target + "\"";
            add_recovery_warning(root,
                                 "A save that was cut off met files changed since, so its "
                                 "version is kept in " +
                                     where + ".");
        }
        return true;
    };
    if (!as_found_or_left(root, *record)) return give_way();

    for (const Pair& r : record->renames) {
        const fs::path from = root / r.temporary;
        struct stat st {};
        // Renamed before the interruption.
        if (::lstat(from.c_str(), &st) != 0) continue;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (root / r.target).c_str(),
                        RENAME_NOREPLACE) != 0)
            // Another entry took the new name since the check above.
            return errno == EEXIST ? give_way() : false;
        folders.insert(from.parent_path());
    }
    for (const Pair& p : record->files) {
        const fs::path temporary = root / p.temporary;
        struct stat st {};
        // Renamed before the interruption.
        if (::lstat(temporary.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return false;
        if (::rename(temporary.c_str(), (root / p.target).c_str()) != 0) return false;
        folders.insert(temporary.parent_path());
    }
    for (const std::string& removal : record->removals) {
        const fs::path file = root / removal;
        if (!remove_regular(file)) return false;
        folders.insert(file.parent_path());
    }
    for (const Pair& p : record->kept) remove_regular(root / p.temporary);
    return end_record();
}

// Whether `name` in `dir` is a save's temporary file that no running save can own.
bool is_stale_temporary(int dir, const char* name, const std::set<std::string>& keep,
                        std::time_t cutoff) {
    if (!is_temporary_file_name(name) || keep.contains(name)) return false;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_mtime <= cutoff;
}

void remove_stale_in(int dir, const std::set<std::string>& keep) {
    int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return;
    }
    const std::time_t cutoff = std::time(nullptr) - stale_after_seconds;
    while (struct dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (!is_stale_temporary(dir, name, keep, cutoff)) continue;
        ::unlinkat(dir, name, 0);  // gone already, or not ours to remove: left alone
    }
    ::closedir(listing);
}

void remove_stale(const fs::path& folder, const std::set<std::string>& keep) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) remove_stale_in(dir.get(), keep);
}

// Whether `folder` is due for a sweep for leftovers, and if so marks it swept now.
// A leftover needs a minute to become stale, so sweeping a folder at most once a
// minute removes it as soon as a minute later, while saves every few seconds skip
// listing folders that hold every chapter.
bool sweep_due(const fs::path& folder) {
    static std::mutex mutex;
    static std::map<fs::path, std::chrono::steady_clock::time_point> swept;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> held(mutex);
    auto [it, first] = swept.try_emplace(folder, now);
    if (first) return true;
    if (now - it->second < std::chrono::seconds(stale_after_seconds)) return false;
    it->second = now;
    return true;
}

// A message about `entry`'s target as the caller knows it.
std::string as_shown(std::string message, const fs::path& used, const fs::path& shown) {
    if (used == shown) return message;
    const std::string from = used.parent_path().string();
    const std::string to = shown.parent_path().string();
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + to.size()))
        message.replace(at, from.size(), to);
    return message;
}

}  // namespace

FileChanges::FileChanges(fs::path root) : root_(std::move(root)) {
    if (is_unfinished(root_) && finish_interrupted_changes(root_)) mark_unfinished(root_, false);
}

FileChanges::~FileChanges() {
    if (keep_staged_) return;
    unlink_staged(entries_);
    unlink_staged(kept_);
}

void FileChanges::unlink_staged(const std::vector<Entry>& entries) {
    for (const Entry& e : entries)
        ::unlinkat(e.folder.valid() ? e.folder.get() : AT_FDCWD,
                   (e.folder.valid() ? e.staged.temporary.filename() : e.staged.temporary).c_str(),
                   0);
}

void FileChanges::drop_kept() {
    unlink_staged(kept_);
    kept_.clear();
}

std::expected<void, std::string> FileChanges::stage(const fs::path& target,
                                                    std::string_view bytes) {
    return stage(target, bytes, target, target.lexically_relative(root_).generic_string());
}

std::expected<void, std::string> FileChanges::stage(const fs::path& target, std::string_view bytes,
                                                    const fs::path& shown, std::string relative) {
    auto entry = stage_entry(target, bytes, shown, std::move(relative));
    if (!entry) return std::unexpected(std::move(entry.error()));
    entry->left = sha256_hex(bytes);
    entries_.push_back(std::move(*entry));
    return {};
}

std::expected<void, std::string> FileChanges::stage_kept(const fs::path& target,
                                                         std::string_view bytes) {
    if (auto staged = stage(target, bytes); !staged) return staged;
    entries_.back().stays = true;
    return {};
}

std::expected<void, std::string> FileChanges::keep_if_given_way(const fs::path& kept,
                                                                std::string_view bytes) {
    auto entry = stage_entry(kept, bytes, kept, kept.lexically_relative(root_).generic_string());
    if (!entry) return std::unexpected(std::move(entry.error()));
    kept_.push_back(std::move(*entry));
    return {};
}

std::expected<FileChanges::Entry, std::string> FileChanges::stage_entry(
    const fs::path& target, std::string_view bytes, const fs::path& shown, std::string relative) {
    if (!plain_relative(relative))
        return std::unexpected(std::string("Path leaves the project folder"));
    const fs::path folder = target.parent_path();
    if (std::find(swept_.begin(), swept_.end(), folder) == swept_.end()) {
        if (sweep_due(folder)) remove_stale_temporary_files(root_, folder);
        swept_.push_back(folder);
    }
    if (auto writable = refuse_read_only_target(target); !writable)
        return std::unexpected(as_shown(std::move(writable.error()), target, shown));
    auto staged = stage_file(target, bytes);
    if (!staged) return std::unexpected(as_shown(std::move(staged.error()), target, shown));
    UniqueFd staged_in(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string parent = parent_of(relative);
    std::string temporary = staged->temporary.filename().string();
    if (!parent.empty()) temporary = parent + "/" + temporary;
    return Entry{std::move(*staged), shown,
                 std::move(temporary), std::move(relative),
                 std::move(staged_in), {},
                 false};
}

namespace {

std::expected<support::UniqueFd, std::string> duplicate(const UniqueFd& folder) {
    UniqueFd copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return std::unexpected(support::last_system_error());
    return copy;
}

// Plain rename(2) replaces an existing target silently; an entry that appeared
// since the caller's check must never be overwritten.
bool rename_no_replace(int folder, const std::string& from, const std::string& to) {
    return ::renameat2(folder, name_of(from).c_str(), folder, name_of(to).c_str(),
                       RENAME_NOREPLACE) == 0;
}

bool remove_file_at(int folder, const std::string& relative) {
    return ::unlinkat(folder, name_of(relative).c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

std::expected<void, std::string> FileChanges::rename(const UniqueFd& folder,
                                                     std::string from_relative,
                                                     std::string to_relative) {
    if (!plain_relative(from_relative) || !plain_relative(to_relative) ||
        parent_of(from_relative) != parent_of(to_relative) || !renames_.empty())
        return std::unexpected(std::string("Path leaves the project folder"));
    auto copy = duplicate(folder);
    if (!copy) return std::unexpected(std::move(copy.error()));
    renames_.push_back(Step{std::move(*copy), std::move(from_relative), std::move(to_relative)});
    return {};
}

std::expected<void, std::string> FileChanges::remove(const UniqueFd& folder,
                                                     std::string relative) {
    if (!plain_relative(relative))
        return std::unexpected(std::string("Path leaves the project folder"));
    auto copy = duplicate(folder);
    if (!copy) return std::unexpected(std::move(copy.error()));
    removals_.push_back(Step{std::move(*copy), std::move(relative), {}});
    return {};
}

std::expected<void, std::string> FileChanges::check_unchanged() {
    for (const auto& [file, identity] : expected_) {
        if (file_identity(file) == identity) continue;
        changed_outside_ = true;
        return std::unexpected("The file '" + file.string() + "' changed outside Quenfall.");
    }
    return {};
}

std::expected<void, std::string> FileChanges::commit_without_record(SaveLock& lock) {
    if (!renames_.empty()) {
        const Step& r = renames_.front();
        if (!rename_no_replace(r.folder.get(), r.relative, r.new_relative))
            return std::unexpected(support::last_system_error());
        lock.release();
        ::fsync(r.folder.get());
    } else if (!removals_.empty()) {
        const Step& r = removals_.front();
        if (!remove_file_at(r.folder.get(), r.relative))
            return std::unexpected(support::last_system_error());
        lock.release();
        ::fsync(r.folder.get());
    } else {
        const Entry& e = entries_.front();
        if (auto replaced = replace_with_staged(e.staged, false); !replaced)
            return std::unexpected(as_shown(std::move(replaced.error()), e.staged.target, e.shown));
        lock.release();
        sync_folder(e.staged.temporary.parent_path());
    }
    entries_.clear();
    renames_.clear();
    removals_.clear();
    return {};
}

std::optional<support::FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return support::identity_of(st);
}

namespace {

support::TestHook commit_hook;

void run_commit_hook() {
    commit_hook.run();
}

std::mutex step_hook_mutex;
std::function<void(std::size_t, std::size_t)> step_hook;

void run_step_hook(std::size_t step, std::size_t steps) {
    std::function<void(std::size_t, std::size_t)> hook;
    {
        std::lock_guard<std::mutex> held(step_hook_mutex);
        hook = step_hook;
    }
    if (hook) hook(step, steps);
}

}  // namespace

void set_commit_hook_for_tests(std::function<void()> hook) {
    commit_hook.set(std::move(hook));
}

void set_step_hook_for_tests(std::function<void(std::size_t step, std::size_t steps)> hook) {
    std::lock_guard<std::mutex> held(step_hook_mutex);
    step_hook = std::move(hook);
}

void FileChanges::expect_unchanged(fs::path file, std::optional<support::FileIdentity> identity) {
    expected_.emplace_back(std::move(file), identity);
}

std::expected<void, std::string> FileChanges::commit() {
    const std::size_t steps = renames_.size() + entries_.size() + removals_.size();
    if (steps == 0) return {};
    run_commit_hook();
    changed_outside_ = false;
    // One file or entry is replaced, renamed or removed whole and needs no record.
    if (steps == 1) {
        auto lock = SaveLock::take(root_);
        if (!lock) return std::unexpected(std::move(lock.error()));
        if (auto unchanged = check_unchanged(); !unchanged) return unchanged;
        run_checked_hook();
        auto done = commit_without_record(*lock);
        if (done) drop_kept();
        return done;
    }

    std::set<fs::path> folders;
    for (const Entry& e : entries_) folders.insert(e.staged.temporary.parent_path());
    for (const Entry& e : kept_) folders.insert(e.staged.temporary.parent_path());
    // The temporary files' names reach the device before the record that names them.
    for (const fs::path& folder : folders) sync_folder(folder);
    auto intents = ensure_project_directory(root_, intents_folder);
    if (!intents) return std::unexpected(std::move(intents.error()));
    Record plan;
    for (const Step& r : renames_) {
        Pair pair{r.relative, r.new_relative};
        struct stat st {};
        if (::fstatat(r.folder.get(), name_of(r.relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            pair.entry = entry_id_of(st);
        plan.renames.push_back(std::move(pair));
    }
    for (const Entry& e : kept_) plan.kept.push_back({e.temporary_relative, e.target_relative});
    plan.warning = warning_;
    for (const Entry& e : entries_) {
        plan.files.push_back({e.temporary_relative, e.target_relative, e.left, e.stays});
        plan.found.push_back(
            {e.target_relative, e.folder.valid()
                                    ? support::regular_file_identity(
                                          e.folder.get(), e.staged.target.filename().c_str())
                                    : file_identity(e.staged.target)});
    }
    for (const Step& r : removals_) {
        plan.removals.push_back(r.relative);
        plan.found.push_back({r.relative, support::regular_file_identity(
                                              r.folder.get(), name_of(r.relative).c_str())});
    }
    // Written and flushed now, but named a record only once the change has passed its
    // check: a program cut off while it waits for the save lock leaves no change that a
    // later opening would carry out unchecked.
    auto record = stage_file(*intents / (support::new_uuid_v4() + ".json"), record_text(plan));
    if (!record) return std::unexpected(std::move(record.error()));
    // Locked before it takes its name, so no one finishes this change while it runs.
    UniqueFd lock(
        ::open(record->temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) {
        std::string failure = support::last_system_error();
        ::unlink(record->temporary.c_str());
        return std::unexpected("Could not lock the save record '" + record->temporary.string() +
                               "': " + failure);
    }

    bool placed = false;
    bool started = false;
    auto fail = [&](std::string message) -> std::expected<void, std::string> {
        if (!started) {
            // Nothing done yet: the change is given up whole.
            ::unlink((placed ? record->target : record->temporary).c_str());
            if (placed) sync_folder(*intents);
            return std::unexpected(std::move(message));
        }
        keep_staged_ = true;
        mark_unfinished(root_, true);
        return std::unexpected(message + unfinished_text);
    };
    // The check and the renames are one step for every program that saves into this
    // project: none can replace a file between another's check and its renames.
    auto save_lock = SaveLock::take(root_);
    if (!save_lock) return fail(std::move(save_lock.error()));
    if (auto unchanged = check_unchanged(); !unchanged) return fail(std::move(unchanged.error()));
    if (auto named = replace_with_staged(*record, false); !named) return fail(named.error());
    placed = true;
    // The record reaches the device before any step it names.
    sync_folder(*intents);
    run_checked_hook();
    std::size_t step = 0;
    for (const Step& r : renames_) {
        run_step_hook(++step, steps);
        if (!rename_no_replace(r.folder.get(), r.relative, r.new_relative))
            return fail(support::last_system_error());
        started = true;
    }
    for (const Entry& e : entries_) {
        run_step_hook(++step, steps);
        if (auto replaced = replace_with_staged(e.staged, false); !replaced)
            return fail(as_shown(std::move(replaced.error()), e.staged.target, e.shown));
        started = true;
    }
    for (const Step& r : removals_) {
        run_step_hook(++step, steps);
        if (!remove_file_at(r.folder.get(), r.relative)) return fail(support::last_system_error());
        started = true;
    }
    // Flushing the folders needs no lock: every rename is visible already.
    save_lock->release();
    for (const fs::path& folder : folders) sync_folder(folder);
    for (const Step& r : renames_) ::fsync(r.folder.get());
    for (const Step& r : removals_) ::fsync(r.folder.get());
    // A record that comes back after a power loss finds every step done already.
    ::unlink(record->target.c_str());
    drop_kept();
    entries_.clear();
    renames_.clear();
    removals_.clear();
    return {};
}

std::vector<std::string> take_recovery_warnings(const fs::path& root) {
    GivenWay& g = given_way();
    std::lock_guard<std::mutex> held(g.mutex);
    auto it = g.warnings.find(root);
    if (it == g.warnings.end()) return {};
    std::vector<std::string> warnings = std::move(it->second);
    g.warnings.erase(it);
    return warnings;
}

bool finish_interrupted_changes(const fs::path& root) {
    UniqueFd dir = open_intents(root);
    if (!dir.valid()) return true;
    bool finished = true;
    for (const std::string& name : record_names(dir.get()))
        if (!finish_record(root, dir.get(), name)) finished = false;
    return finished;
}

void remove_stale_temporary_files(const fs::path& root, const fs::path& folder) {
    remove_stale(folder, named_temporaries(root));
}

bool holds_only_stale_temporary_files(const fs::path& root, const fs::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return false;
    int copy = ::dup(dir.get());
    if (copy < 0) return false;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return false;
    }
    const std::set<std::string> keep = named_temporaries(root);
    const std::time_t cutoff = std::time(nullptr) - stale_after_seconds;
    bool only = true;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (!entry) {
            // A listing cut short by an error proves nothing.
            if (errno != 0) only = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!is_stale_temporary(dir.get(), name, keep, cutoff)) {
            only = false;
            break;
        }
    }
    ::closedir(listing);
    return only;
}

void tidy_project_files(const fs::path& root) {
    finish_interrupted_changes(root);
    const std::set<std::string> keep = named_temporaries(root);
    for (const char* relative :
         {"Story", ".quenfall", ".quenfall/chapters", ".quenfall/backups", ".quenfall/intents",
          ".quenfall/reference-tags", ".quenfall/reference-backups"})
        if (folder_without_links(root, relative)) remove_stale(root / relative, keep);
    if (!folder_without_links(root, ".quenfall/history")) return;
    std::error_code ec;
    for (fs::directory_iterator it(root / ".quenfall/history", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        remove_stale(it->path(), keep);
        // A first save cut off before it was committed leaves its chapter's history
        // folder empty, and the history would report that chapter as missing.
        std::error_code ignored;
        if (fs::is_empty(it->path(), ignored) &&
            !metadata_readable(root / "Story" / (it->path().filename().string() + ".rtf")))
            ::rmdir(it->path().c_str());
    }
}

}  // namespace quenfall
