#include "manuscript/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "app/project_files.hpp"
#include "manuscript/listing_cache.hpp"
#include "manuscript/title_order.hpp"
#include "support/file_bytes.hpp"
#include "support/file_identity.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "support/unique_fd.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::Json;

namespace {

constexpr const char* order_relative = ".quenfall/manuscript-order.json";

struct Scan {
    std::vector<ChapterEntry> entries;          // in manuscript order
    std::vector<KnownChapter> read;             // kept only when asked for, as `entries`
    std::vector<std::string> order;             // the order file's ids as stored
    std::vector<UnreadableChapter> unreadable;  // chapter files that exist but could not be read
    // The order file as read, for ensure_in_order to compare without reading it
    // again; none when it is absent or unreadable.
    std::optional<std::string> order_bytes;
};

std::expected<std::vector<std::string>, std::string> parse_order(std::string_view bytes) {
    auto value = support::parse_json(bytes);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_array()) return std::unexpected(support::invalid_type(*value, "a sequence"));
    std::vector<std::string> ids;
    for (const Json& item : *value) {
        auto id = support::read_string(item);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(std::move(*id));
    }
    return ids;
}

// Reads the order file into `scan`. One that cannot be read or parsed adds a
// warning and names no chapter.
std::expected<void, std::string> read_order(const fs::path& root, Scan& scan,
                                            std::vector<std::string>& warnings) {
    if (!metadata_readable(root / order_relative)) return {};
    auto path = resolve_project_path(root, order_relative);
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes(*path);
    std::expected<std::vector<std::string>, std::string> order =
        bytes ? parse_order(*bytes) : std::unexpected(std::move(bytes.error()));
    if (bytes) scan.order_bytes = std::move(*bytes);
    if (!order) {
        warnings.push_back("Could not read manuscript order: " + order.error());
        return {};
    }
    scan.order = std::move(*order);
    return {};
}

// A chapter file in `Story`: its name and the chapter id the name gives.
struct ChapterFile {
    std::string name;
    std::string id;
};

// Visits the names of the chapter files (regular files, links not followed, named
// "<stem>.rtf") in the order the folder gives them; none without a `Story` folder.
// The folder's own entry types are used, so a listing costs no call per file.
template <class Visit>
std::expected<void, std::string> for_each_chapter_file(const fs::path& root, Visit visit) {
    if (!metadata_readable(root / "Story")) return {};
    auto story = resolve_project_path(root, "Story");
    if (!story) return std::unexpected(std::move(story.error()));
    support::UniqueFd dir(::open(story->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(support::last_system_error());
    DIR* listing = ::fdopendir(dir.get());
    if (!listing) return std::unexpected(support::last_system_error());
    dir.release();  // closed with the listing
    int failure = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (!entry) {
            failure = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name.size() <= 4 || !name.ends_with(".rtf")) continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed since it was listed
                failure = errno;
                break;
            }
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) continue;
        visit(name);
    }
    ::closedir(listing);
    if (failure != 0) return std::unexpected(support::system_error_text(failure));
    return {};
}

ChapterFile chapter_file(std::string_view name) {
    return {std::string(name), support::lossy_utf8(name.substr(0, name.size() - 4))};
}

std::expected<std::vector<ChapterFile>, std::string> chapter_files(const fs::path& root) {
    std::vector<ChapterFile> files;
    auto listed = for_each_chapter_file(
        root, [&](std::string_view name) { files.push_back(chapter_file(name)); });
    if (!listed) return std::unexpected(std::move(listed.error()));
    return files;
}

std::expected<Scan, std::string> scan_chapters(const fs::path& root,
                                               std::vector<std::string>& warnings, bool keep_read) {
    Scan scan;
    std::vector<KnownChapter> read;
    auto files = chapter_files(root);
    if (!files) return std::unexpected(std::move(files.error()));
    // One root descriptor for every chapter's unchanged-file check.
    ProjectFolders folders(root);
    for (ChapterFile& file : *files) {
        auto chapter = read_known_chapter(root, file.id, &folders);
        if (!chapter) {
            warnings.push_back("Could not read chapter " + support::lossy_utf8(file.name) + ": " +
                               chapter.error());
            scan.unreadable.push_back({std::move(file.id), std::move(chapter.error())});
            continue;
        }
        scan.entries.push_back({file.id, chapter->listed.title, chapter->listed.updated});
        if (keep_read) read.push_back(std::move(*chapter));
    }
    if (auto read = read_order(root, scan, warnings); !read)
        return std::unexpected(std::move(read.error()));

    std::vector<ChapterSortItem> items;
    items.reserve(scan.entries.size());
    for (const ChapterEntry& entry : scan.entries) items.push_back(sort_item(scan.order, entry));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return compare_sort_items(a, b) < 0; });
    std::vector<ChapterEntry> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items) {
        if (keep_read) {
            auto at = static_cast<std::size_t>(item.entry - scan.entries.data());
            scan.read.push_back(std::move(read[at]));
        }
        sorted.push_back(*item.entry);
    }
    scan.entries = std::move(sorted);
    return scan;
}

// Looks names up by view, so that checking a folder's names copies none of them.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
    }
};

// The order file as last read: its ids, and whether its bytes are the ones it would
// be written with, so that a save that changes nothing in it neither writes it nor
// writes its text out to compare.
struct OrderFile {
    std::vector<std::string> ids;
    std::unordered_set<std::string, NameHash, std::equal_to<>> named;
    std::optional<std::string> bytes;  // none when absent or unreadable
    bool as_written = false;
};

// Order files by their identity: a save reads the file again only when another
// program (or a save of a new chapter) changed it.
support::IdentityCache<std::shared_ptr<const OrderFile>>& known_orders() {
    static support::IdentityCache<std::shared_ptr<const OrderFile>> instance;
    return instance;
}

constexpr const char* order_name = "manuscript-order.json";

std::expected<std::shared_ptr<const OrderFile>, std::string> read_order_file(
    const fs::path& root, ProjectFolders& folders, std::vector<std::string>& warnings) {
    // Checked only in a `.quenfall` reached without links; anything else is read.
    std::optional<support::FileIdentity> before;
    std::int64_t read_at = 0;
    const int folder = support::identity_caches_enabled() ? folders.folder(".quenfall") : -1;
    if (folder >= 0) {
        read_at = support::file_clock_ns();
        before = support::regular_file_identity(folder, order_name);
        if (before)
            if (auto hit = known_orders().find(root, order_name, {*before})) return *hit;
    }
    Scan scan;
    if (auto read = read_order(root, scan, warnings); !read)
        return std::unexpected(std::move(read.error()));
    auto order = std::make_shared<OrderFile>();
    order->named.insert(scan.order.begin(), scan.order.end());
    order->ids = std::move(scan.order);
    order->bytes = std::move(scan.order_bytes);
    order->as_written = order->bytes && *order->bytes == support::to_pretty(Json(order->ids));
    if (before && support::regular_file_identity(folder, order_name) == before)
        known_orders().remember(root, order_name, {*before}, read_at, order);
    return order;
}

// The order file as the listing would now order the chapters, with `saved_id` at
// the end when no chapter file gives it. A named chapter keeps its place whether it
// can be read just now or not, so only the chapters the file does not name are read
// (for their titles, and to leave out those that cannot be read): a save in a
// project whose chapters are all named reads no chapter at all.
struct Rewritten {
    std::optional<std::vector<std::string>> ids;  // none: the file's own ids, all present
    std::shared_ptr<const OrderFile> order;
};

std::expected<Rewritten, std::string> rewritten_order(const fs::path& root,
                                                      std::vector<std::string>& warnings,
                                                      std::string_view saved_id) {
    // The names side by side in one buffer: the usual save only looks them up.
    std::string names;
    std::vector<std::size_t> name_ends;
    auto listed = for_each_chapter_file(root, [&](std::string_view name) {
        names += name;
        name_ends.push_back(names.size());
    });
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto name_at = [&](std::size_t i) {
        const std::size_t start = i == 0 ? 0 : name_ends[i - 1];
        return std::string_view(names).substr(start, name_ends[i] - start);
    };
    ProjectFolders folders(root);
    auto order = read_order_file(root, folders, warnings);
    if (!order) return std::unexpected(std::move(order.error()));
    const OrderFile& known = **order;

    // The usual save: every chapter file is named once, every name has its file,
    // and the saved chapter is among them. A name not valid UTF-8 gives a lossy id
    // that another file may share, so such a folder takes the full way below.
    bool unchanged = known.named.size() == known.ids.size() && known.named.contains(saved_id);
    for (std::size_t i = 0; unchanged && i < name_ends.size(); ++i) {
        const std::string_view stem = name_at(i).substr(0, name_at(i).size() - 4);
        unchanged = support::is_valid_utf8(stem) && known.named.contains(stem);
    }
    if (unchanged && name_ends.size() == known.ids.size()) return Rewritten{std::nullopt, *order};

    std::vector<ChapterFile> files;
    files.reserve(name_ends.size());
    for (std::size_t i = 0; i < name_ends.size(); ++i) files.push_back(chapter_file(name_at(i)));
    std::unordered_set<std::string_view> present;
    std::vector<ChapterEntry> unnamed;
    for (const ChapterFile& file : files) {
        if (auto named = known.named.find(file.id); named != known.named.end()) {
            present.insert(*named);
            continue;
        }
        auto chapter = read_known_chapter(root, file.id, &folders);
        if (chapter) unnamed.push_back({file.id, chapter->listed.title, chapter->listed.updated});
    }
    std::vector<ChapterSortItem> items;
    items.reserve(unnamed.size());
    for (const ChapterEntry& entry : unnamed) items.push_back(sort_item(known.ids, entry));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return compare_sort_items(a, b) < 0; });

    std::vector<std::string> ids;
    ids.reserve(known.ids.size() + items.size() + 1);
    std::unordered_set<std::string_view> placed;
    for (const std::string& id : known.ids)
        if (present.contains(id) && placed.insert(id).second) ids.push_back(id);
    for (const auto& item : items)
        if (placed.insert(item.entry->id).second) ids.push_back(item.entry->id);
    if (!placed.contains(saved_id)) ids.emplace_back(saved_id);
    return Rewritten{std::move(ids), std::move(*order)};
}

}  // namespace

Json to_json_value(const ChapterEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["title"] = entry.title;
    out["updated"] = entry.updated;
    return out;
}

std::expected<std::vector<ChapterEntry>, std::string> list_chapters(
    const fs::path& root, std::vector<std::string>& warnings) {
    auto scan = scan_chapters(root, warnings, false);
    if (!scan) return std::unexpected(std::move(scan.error()));
    return std::move(scan->entries);
}

std::expected<ChapterListing, std::string> list_chapters_as_read(
    const fs::path& root, std::vector<std::string>& warnings) {
    auto scan = scan_chapters(root, warnings, true);
    if (!scan) return std::unexpected(std::move(scan.error()));
    return ChapterListing{std::move(scan->entries), std::move(scan->read),
                          std::move(scan->unreadable)};
}

std::expected<void, std::string> ensure_in_order(const fs::path& root, std::string_view id) {
    std::vector<std::string> ignored_warnings;
    auto order = rewritten_order(root, ignored_warnings, id);
    if (!order) return std::unexpected(std::move(order.error()));
    auto folder = ensure_project_directory(root, ".quenfall");
    if (!folder) return std::unexpected(std::move(folder.error()));
    const std::vector<std::string>& ids = order->ids ? *order->ids : order->order->ids;
    if (order->order->as_written && (!order->ids || *order->ids == order->order->ids)) return {};
    std::string bytes = support::to_pretty(Json(ids));
    // Compared with the bytes the listing read; a file that could not be read is
    // simply written anew.
    if (order->order->bytes == bytes) return {};
    return save_file_atomically(*folder / order_name, bytes);
}

}  // namespace quenfall::manuscript
