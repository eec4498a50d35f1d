/*
 * Lists the root's top folders as categories and walks each one for reference files, while the
 * chapters come from manuscript::list_chapters. walk_listing calls itself for subfolders, opening
 * each from its parent's descriptor, and appends through WalkLists to the caller's vectors. A
 * failure inside a category becomes a warning and the scan goes on; a failure to list the root or
 * the chapters ends it. Categories and references are sorted after collection, since readdir
 * promises no order.
 */
#include "app/project_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "manuscript/listing.hpp"
#include "references/kinds.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall {

namespace fs = std::filesystem;
using support::Json;
using support::system_error_text;

namespace {

enum class Kind { folder, file, link, other };

// The kind of an entry: from the listing where the file system tells it, else
// from lstat. Links are never followed.
std::expected<Kind, int> entry_kind(int folder_fd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return Kind::folder;
        case DT_REG:
            return Kind::file;
        case DT_LNK:
            return Kind::link;
        case DT_UNKNOWN:
            break;
        default:
            return Kind::other;  // fifos, sockets and devices are no files to read
    }
    struct stat st {};
    if (::fstatat(folder_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return Kind::link;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISREG(st.st_mode)) return Kind::file;
    return Kind::other;
}

bool is_dot_entry(const char* name) {
    // Each byte is read only if the one before it matched, so a short name is not overrun; "..."
    // and ".git" are not dot entries.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Owns the stream and, with it, the descriptor that fd() lends out. It may hold null, so test it
// before calling fd() or next(). Copies are deleted because two owners would close the stream
// twice.
class Listing {
public:
    explicit Listing(DIR* dir) : dir_(dir) {}
    ~Listing() {
        if (dir_) ::closedir(dir_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    explicit operator bool() const { return dir_ != nullptr; }
    int fd() const { return ::dirfd(dir_); }

    // The next entry other than "." and "..": null at the end, or with errno set
    // when the listing failed.
    const dirent* next() {
        for (;;) {
            // readdir answers null both at the end and on failure, and leaves errno alone at the
            // end, so only a cleared errno tells them apart.
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (!entry || !is_dot_entry(entry->d_name)) return entry;
        }
    }

private:
    DIR* dir_;
};

// Opens a folder for listing; a link in its place is refused, not followed.
DIR* open_folder_at(int parent_fd, const char* name) {
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // On success the stream takes over the descriptor; on failure it still has to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved because close may change errno, which callers put into their messages.
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

// Holds references only, so the category string and the three vectors must outlive the walk.
struct WalkLists {
    const std::string& category;
    std::vector<ReferenceEntry>& references;
    std::vector<std::string>& folders;
    std::vector<std::string>& warnings;
};

// Project paths take no backslash (it would read as a separator elsewhere), and
// travel as UTF-8 text (invalid bytes would come back as U+FFFD, another name), so
// an entry whose name breaks either could be listed but never opened.
bool unopenable(std::string_view name) {
    return name.find('\\') != std::string_view::npos || !support::is_valid_utf8(name);
}

// Expects a name that unopenable() rejected: if it is valid UTF-8, the backslash must be the
// reason.
std::string left_out_text(const fs::path& full) {
    const std::string name = full.filename().native();
    return path_text(full) + ": " +
           (support::is_valid_utf8(name) ? backslash_left_out_text : not_utf8_left_out_text);
}

// Only the last extension goes: "map.old.md" gives "map.old".
std::string stem_of(std::string_view name) {
    return support::lossy_utf8(name.substr(0, name.rfind('.')));
}

void walk_listing(Listing& listing, const fs::path& full, const std::string& relative,
                  std::size_t depth, WalkLists& out) {
    while (const dirent* entry = listing.next()) {
        auto kind = entry_kind(listing.fd(), *entry);
        if (!kind) {
            out.warnings.push_back(system_error_text(kind.error()));
            continue;
        }
        std::string_view raw = entry->d_name;
        // Only entries that would be shown can cause a name warning; an unrelated file with a bad
        // name is passed over silently.
        const bool listed =
            *kind == Kind::folder || (*kind == Kind::file && references::is_reference_extension(raw));
        if (listed && unopenable(raw)) {
            out.warnings.push_back(left_out_text(full / entry->d_name));
            continue;
        }
        if (*kind == Kind::folder) {
            std::string child_relative = relative + "/" + support::lossy_utf8(raw);
            // Added before the depth test and the opening, so a folder that cannot be read still
            // appears in the list.
            out.folders.push_back(child_relative);
            if (depth + 1 > max_read_depth) continue;  // listed, not read
            fs::path child_full = full / entry->d_name;
            // Opened by name from the parent's descriptor; child_full serves only for messages and
            // deeper paths.
            Listing child(open_folder_at(listing.fd(), entry->d_name));
            if (!child) {
                out.warnings.push_back(path_text(child_full) + ": " + support::last_system_error());
                continue;
            }
            // Each level keeps its stream open while its children are walked, so the depth limit
            // also bounds the open descriptors.
            walk_listing(child, child_full, child_relative, depth + 1, out);
        } else if (*kind == Kind::file && references::is_reference_extension(raw)) {
            out.references.push_back(ReferenceEntry{
                stem_of(raw), relative + "/" + support::lossy_utf8(raw), out.category});
        }
    }
    // The last call was next(), so errno is its own: zero at a plain end. Entries gathered before
    // a failure are kept.
    if (errno != 0) out.warnings.push_back(support::last_system_error());
}

void walk_from(const fs::path& folder, const std::string& relative, std::size_t depth,
               WalkLists& out) {
    if (depth > max_read_depth) return;
    Listing listing(open_folder_at(AT_FDCWD, folder.c_str()));
    if (!listing) {
        out.warnings.push_back(path_text(folder) + ": " + support::last_system_error());
        return;
    }
    walk_listing(listing, folder, relative, depth, out);
}

// The project-relative text of `folder`, "/" between components.
std::string relative_text(const fs::path& root, const fs::path& folder) {
    std::string text;
    // Root "/p" and folder "/p/Maps/Old" give "Maps/Old". The comparison is textual and does not
    // consult the disk.
    for (const auto& part : folder.lexically_relative(root)) {
        if (part.empty() || part == ".") continue;
        if (!text.empty()) text += '/';
        text += support::lossy_utf8(part.native());
    }
    return text;
}

void sort_categories(std::vector<std::string>& categories) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(categories.size());
    // std::move is only a cast here: the name is moved when the pair is built, after to_lower has
    // read it.
    for (auto& name : categories) keyed.emplace_back(support::to_lower(name), std::move(name));
    // Lower-case forms first; equal forms by their own bytes, so Alpha precedes alpha.
    std::stable_sort(keyed.begin(), keyed.end());
    categories.clear();
    for (auto& [key, name] : keyed) categories.push_back(std::move(name));
}

void sort_references(std::vector<ReferenceEntry>& references) {
    std::stable_sort(references.begin(), references.end(),
                     [](const ReferenceEntry& a, const ReferenceEntry& b) {
                         // Plain byte order, unlike the categories: "Zoo" comes before "apple".
                         // Entries equal in category and name keep the order in which they were
                         // found.
                         if (a.category != b.category) return a.category < b.category;
                         return a.name < b.name;
                     });
}

}  // namespace

// Asked only for the root's direct children, in any ASCII case. A "Story" folder deeper inside a
// category is walked like any other.
bool is_excepted_folder(std::string_view name) {
    return support::equals_ignoring_ascii_case(name, "story") ||
           support::equals_ignoring_ascii_case(name, ".quenfall");
}

Json to_json_value(const ReferenceEntry& entry) {
    Json out = Json::object();
    out["name"] = entry.name;
    out["path"] = entry.path;
    out["category"] = entry.category;
    return out;
}

Json to_json_value(const ProjectOverview& overview) {
    Json out = Json::object();
    out["root"] = overview.root;
    Json chapters = Json::array();
    for (const auto& chapter : overview.chapters)
        chapters.push_back(manuscript::to_json_value(chapter));
    out["chapters"] = std::move(chapters);
    Json references = Json::array();
    for (const auto& entry : overview.references) references.push_back(to_json_value(entry));
    out["references"] = std::move(references);
    out["categories"] = overview.categories;
    out["folders"] = overview.folders;
    out["warnings"] = overview.warnings;
    return out;
}

// Appends to the three lists without clearing or sorting them, and does not add `folder` itself to
// `folders`.
void walk_reference_folder(const fs::path& root, const fs::path& folder,
                           const std::string& category, std::size_t depth,
                           std::vector<ReferenceEntry>& references,
                           std::vector<std::string>& folders, std::vector<std::string>& warnings) {
    WalkLists out{category, references, folders, warnings};
    walk_from(folder, relative_text(root, folder), depth, out);
}

std::expected<ProjectOverview, std::string> scan_project(const fs::path& root) {
    ProjectOverview overview;
    Listing listing(open_folder_at(AT_FDCWD, root.c_str()));
    if (!listing) return std::unexpected(support::last_system_error());
    while (const dirent* entry = listing.next()) {
        auto kind = entry_kind(listing.fd(), *entry);
        // Stricter than walk_listing, which turns the same failure into a warning: an unclear
        // entry at the top ends the scan.
        if (!kind) return std::unexpected(system_error_text(kind.error()));
        if (*kind != Kind::folder || is_excepted_folder(entry->d_name)) continue;
        if (unopenable(entry->d_name)) {
            overview.warnings.push_back(left_out_text(root / entry->d_name));
            continue;
        }
        std::string name = support::lossy_utf8(entry->d_name);
        // Recorded before resolving, so a folder that fails below remains a category, with a
        // warning beside it.
        overview.categories.push_back(name);
        overview.folders.push_back(name);
        auto resolved = resolve_project_path(root, name);
        if (!resolved) {
            overview.warnings.push_back(resolved.error());
            continue;
        }
        WalkLists out{name, overview.references, overview.folders, overview.warnings};
        // The category folder itself is depth 0, so its direct subfolders are read at depth 1.
        walk_from(*resolved, name, 0, out);
    }
    // Checked before any other call can disturb the errno left by next().
    if (errno != 0) return std::unexpected(support::last_system_error());
    sort_categories(overview.categories);

    // Given the same warnings list, so chapter warnings follow those of the reference walk.
    auto chapters = manuscript::list_chapters(root, overview.warnings);
    if (!chapters) return std::unexpected(chapters.error());
    overview.chapters = std::move(*chapters);

    sort_references(overview.references);
    overview.root = path_text(root);
    return overview;
}

}  // namespace quenfall
