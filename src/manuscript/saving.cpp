#include "manuscript/saving.hpp"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/cut_off_saves.hpp"
#include "app/file_changes.hpp"
#include "app/project_files.hpp"
#include "history/files.hpp"
#include "history/recording.hpp"
#include "history/state_summary.hpp"
#include "history/validation.hpp"
#include "manuscript/backups.hpp"
#include "manuscript/chapter.hpp"
#include "manuscript/listing.hpp"
#include "manuscript/lock.hpp"
#include "manuscript/metadata.hpp"
#include "manuscript/plain_text.hpp"
#include "manuscript/reading.hpp"
#include "manuscript/writing_tags.hpp"
#include "manuscript_rtf/writer.hpp"
#include "support/canonical_form.hpp"
#include "support/file_bytes.hpp"
#include "support/file_identity.hpp"
#include "support/system_error.hpp"

namespace quenfall::manuscript {

namespace fs = std::filesystem;
using support::Json;

namespace {

constexpr std::size_t title_limit = 500;

// A time in milliseconds since the epoch as the writer's clock shows it, to the minute.
std::string local_minute(std::uint64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm local{};
    char text[32] = "";
    if (::localtime_r(&seconds, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// What a save prepares before it takes the lock.
struct Prepared {
    std::string id;
    fs::path chapter_file;
    fs::path metadata_file;
    Json metadata;  // without a summary yet
    std::string rtf;
    support::Sha256 rtf_digest;  // of every byte of `rtf`, not finished
    std::string fingerprint;
    Json document;            // as the RTF's private group holds it
    std::string record_text;  // the record as support::to_canonical_compact writes it
    // The record in canonical form with its content moved out into `document`, and
    // whether its writing tags go back in as they were: then the chapter object
    // read back holds the record's own content again. Null when not known so.
    Json record_rest;
};

// A chapter object, with its canonical compact text when that is known already,
// and the bytes of its two files when this process wrote them.
struct DiskObject {
    std::shared_ptr<const Json> object;
    std::shared_ptr<const std::string> compact;
    std::shared_ptr<const std::string> rtf;
    std::shared_ptr<const std::string> metadata_bytes;
};

// The chapter object of the version this process saved last, by its revision: the
// next save finds that version on disk and needs its object for the history and
// the backup, which would otherwise mean reading its RTF back. The revision covers
// every byte of both files, so a file changed since misses and is read as usual.
// One project at a time: the one saved to last.
class SavedObjects {
public:
    std::optional<DiskObject> find(const fs::path& root, std::string_view id,
                                   std::string_view revision) {
        std::lock_guard<std::mutex> held(mutex_);
        if (root != root_) return std::nullopt;
        auto it = by_id_.find(id);
        if (it == by_id_.end() || it->second.first != revision) return std::nullopt;
        return it->second.second;
    }
    // The last version remembered for `id`, whatever its revision.
    std::optional<std::pair<std::string, DiskObject>> latest(const fs::path& root,
                                                             std::string_view id) {
        std::lock_guard<std::mutex> held(mutex_);
        if (root != root_) return std::nullopt;
        auto it = by_id_.find(id);
        if (it == by_id_.end()) return std::nullopt;
        return it->second;
    }
    void remember(const fs::path& root, std::string_view id, std::string revision,
                  DiskObject object) {
        std::lock_guard<std::mutex> held(mutex_);
        if (root != root_) {
            root_ = root;
            by_id_.clear();
        }
        by_id_[std::string(id)] = {std::move(revision), std::move(object)};
    }

private:
    std::mutex mutex_;
    fs::path root_;
    std::map<std::string, std::pair<std::string, DiskObject>, std::less<>> by_id_;
};

SavedObjects& saved_objects() {
    static SavedObjects instance;
    return instance;
}

// The object of the chapter on disk, from the memo when its files are the ones
// this process wrote.
std::expected<DiskObject, std::string> disk_object(const fs::path& root, const ChapterFiles& files,
                                                   std::string_view id) {
    if (support::identity_caches_enabled())
        if (auto known = saved_objects().find(root, id, files.revision)) return std::move(*known);
    auto chapter = build_chapter(files, id);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    return DiskObject{std::make_shared<const Json>(std::move(*chapter)), nullptr};
}

std::expected<Prepared, std::string> prepare(const fs::path& root, const Json& record) {
    auto chapter = decode_chapter_view(record);
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    // The record is put in canonical form once: its text for the history, the size
    // the history allows and the document all come from that one copy.
    Json sorted = support::canonical_copy(record);
    std::string record_text = support::to_compact(sorted);
    if (auto valid = history::validate_chapter(record, chapter->id, record_text.size()); !valid)
        return std::unexpected(std::move(valid.error()));
    if (chapter->title.size() > title_limit)
        return std::unexpected(std::string(title_too_long_text));

    Prepared p;
    p.id = chapter->id;
    p.record_text = std::move(record_text);
    auto story = ensure_project_directory(root, "Story");
    if (!story) return std::unexpected(std::move(story.error()));
    p.chapter_file = *story / (p.id + ".rtf");
    auto metadata_file = metadata_path(root, p.id);
    if (!metadata_file) return std::unexpected(std::move(metadata_file.error()));
    p.metadata_file = std::move(*metadata_file);

    // An object record names its content once (the decoder refuses a repeated key),
    // so its sorted copy holds the content's own.
    Json document;
    auto content = sorted.is_object() ? sorted.find("content") : sorted.end();
    const bool content_of_record = content != sorted.end();
    if (content_of_record)
        document = std::move(*content);
    else
        document = support::canonical_copy(*chapter->content);
    Json tags = Json::array();
    std::vector<std::uint64_t> path;
    Json::array_t taken;
    extract_writing_tags(document, path, tags, taken);
    if (content_of_record && writing_tags_put_back_exactly(taken, tags))
        p.record_rest = std::move(sorted);
    p.metadata = build_metadata(p.id, chapter->title, chapter->updated, std::move(tags));
    p.fingerprint = text_fingerprint(document).second;
    // Canonical as copied: taking out the writing tags only removes array items.
    auto written = manuscript_rtf::write_canonical_chapter_rtf(document);
    p.rtf = std::move(written.rtf);
    p.rtf_digest = std::move(written.digest);
    if (p.rtf.size() > chapter_size_limit)
        return std::unexpected(std::string(chapter_too_large_text));
    // The document as the private group holds it.
    p.document = std::move(document);
    return p;
}

// The old metadata file's bytes (none when there is no file) and the summary that
// stays valid for the new text.
struct OldMetadata {
    std::optional<std::string> bytes;
    std::optional<Json> summary;
};

std::expected<OldMetadata, std::string> read_old_metadata(const fs::path& root, const Prepared& p) {
    OldMetadata old;
    if (!metadata_readable(p.metadata_file)) return old;
    auto path = resolve_project_path(root, ".quenfall/chapters/" + p.id + ".json");
    if (!path) return std::unexpected(std::move(path.error()));
    auto bytes = support::read_file_bytes(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto parsed = support::parse_free_form(*bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    old.bytes = std::move(*bytes);
    if (parsed->is_object()) {
        auto summary = parsed->find("summary");
        if (summary != parsed->end() && summary_is_valid_for(*summary, p.fingerprint))
            old.summary = *summary;
    }
    return old;
}

// A save that found the chapter's files written by another program right before
// it replaced them: that version goes to the history, and the page's outside-change
// choices take over.
std::unexpected<std::string> refuse_outside_change(
    const fs::path& root, const Prepared& p, const std::optional<std::string>& expected_revision) {
    if (!metadata_readable(p.chapter_file))
        return std::unexpected(
            std::string(expected_revision ? removed_outside_text : changed_outside_text));
    auto on_disk = read_chapter_unlocked(root, p.id);
    if (!on_disk) return std::unexpected(std::move(on_disk.error()));
    const auto& [disk_revision, disk_chapter] = *on_disk;
    if (auto recorded = history::record_disk_version(root, disk_chapter, disk_revision); !recorded)
        return std::unexpected(std::move(recorded.error()));
    return std::unexpected(std::string(changed_outside_text));
}

// Whether `object`, assembled from the document and the metadata read back, is the
// record in canonical form: then the record's text is the object's text too. When
// the document holds the record's content again, only the other members and the
// tags that went back are compared, not the whole document; they are compared by
// their text, which is what the answer stands for.
bool written_as_record(const Json& object, const Json& metadata, const Prepared& p,
                       const Json& record) {
    if (p.record_rest.is_null()) return support::same_canonical_form(object, record);
    auto tags_back = metadata.find("tags");
    auto tags_out = p.metadata.find("tags");
    if (tags_back == metadata.end() || tags_out == p.metadata.end() ||
        !support::same_canonical_form(*tags_back, *tags_out))
        return support::same_canonical_form(object, record);
    const auto& ours = object.get_ref<const Json::object_t&>();
    const auto& theirs = p.record_rest.get_ref<const Json::object_t&>();
    if (ours.size() != theirs.size()) return false;
    for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b)
        if (a->first != b->first || (a->first != "content" && support::to_compact(a->second) !=
                                                                  support::to_compact(b->second)))
            return false;
    return true;
}

// Remembers the object that reading the files just written would build: the
// metadata as read back from its bytes, and the document the private group holds.
// When it is the record itself in canonical form (the usual case), the record's
// text written for the history is that object's text too, and the next save's
// backup is written from it.
void remember_saved(const fs::path& root, Prepared& p, const std::string& metadata_bytes,
                    const std::string& revision, const Json& record) {
    if (!support::identity_caches_enabled()) return;
    auto metadata = parse_metadata(metadata_bytes, p.id);
    if (!metadata) return;
    // Built from the record validated in prepare, so it is not validated again.
    auto object =
        std::make_shared<const Json>(assemble_chapter(std::move(p.document), *metadata, p.id));
    std::shared_ptr<const std::string> compact;
    if (written_as_record(*object, *metadata, p, record))
        compact = std::make_shared<const std::string>(std::move(p.record_text));
    saved_objects().remember(
        root, p.id, revision,
        DiskObject{std::move(object), std::move(compact),
                   std::make_shared<const std::string>(std::move(p.rtf)),
                   std::make_shared<const std::string>(metadata_bytes)});
}

// Steps under the lock: the version on disk is checked and backed up, then the
// chapter's files and its history state are replaced as one change.
std::expected<std::string, std::string> write_locked(
    const fs::path& root, const Json& record, Prepared& p,
    const std::optional<std::string>& expected_revision, FileChanges& changes,
    const std::optional<history::IntervalRestart>& restart) {
    // Taken before the files are read: a write by another program after this point
    // is found right before the files are replaced, and the save is refused.
    changes.expect_unchanged(p.metadata_file, file_identity(p.metadata_file));
    changes.expect_unchanged(p.chapter_file, file_identity(p.chapter_file));
    auto old = read_old_metadata(root, p);
    if (!old) return std::unexpected(std::move(old.error()));
    if (old->summary) {
        p.metadata["summary"] = *old->summary;
        p.metadata = support::canonical(std::move(p.metadata));
    }

    // The history state is read once for both recordings below.
    std::optional<std::optional<history::StateSummary>> state;
    auto read_state = [&]() -> std::expected<void, std::string> {
        auto summary = history::read_state_summary(root, p.id);
        if (!summary) return std::unexpected(std::move(summary.error()));
        state = std::move(*summary);
        return {};
    };
    if (!metadata_readable(p.chapter_file)) {
        if (expected_revision) return std::unexpected(std::string(removed_outside_text));
    } else {
        // The files this process wrote last are known by their bytes, not hashed again.
        std::optional<std::pair<std::string, DiskObject>> written;
        if (support::identity_caches_enabled()) written = saved_objects().latest(root, p.id);
        std::optional<KnownRevision> known;
        if (written && written->second.rtf && written->second.metadata_bytes)
            known = KnownRevision{*written->second.rtf, *written->second.metadata_bytes,
                                  written->first};
        auto files = read_chapter_files(root, p.id, old->bytes, known ? &*known : nullptr);
        if (!files) return std::unexpected(std::move(files.error()));
        // Built by the chapter read, or remembered from a validated record: either
        // has passed validate_chapter, which the history does not repeat here.
        auto object = disk_object(root, *files, p.id);
        if (!object) return std::unexpected(std::move(object.error()));
        const std::string& disk_revision = files->revision;
        const Json& disk_chapter = *object->object;
        if (auto read = read_state(); !read) return std::unexpected(std::move(read.error()));
        // Recorded before the comparison, so a refused save still keeps both versions.
        if (auto recorded =
                history::record_disk_version(root, disk_chapter, disk_revision, *state);
            !recorded)
            return std::unexpected(std::move(recorded.error()));
        if (expected_revision != disk_revision &&
            !left_by_cut_off_save(root, p.id, expected_revision, disk_revision))
            return std::unexpected(std::string(changed_outside_text));
        if (auto backup = write_backup(root, p.id, disk_chapter, object->compact.get()); !backup)
            return std::unexpected(std::move(backup.error()));
        prune_backups(root, p.id);
    }

    // Text, metadata and the history's record of them change together: a save cut
    // off anywhere leaves the old chapter or the new one, never a mix, and never one
    // that the history takes for a change made outside the program.
    // The chapter file first: its rename follows the last identity check at once.
    if (auto staged = changes.stage(p.chapter_file, p.rtf); !staged)
        return std::unexpected(std::move(staged.error()));
    const std::string metadata_bytes = metadata_text(p.metadata);
    if (auto staged = changes.stage(p.metadata_file, metadata_bytes); !staged)
        return std::unexpected(std::move(staged.error()));
    auto revision = chapter_revision(std::move(p.rtf_digest), p.metadata);
    if (!revision) return std::unexpected(std::move(revision.error()));
    if (!state)
        if (auto read = read_state(); !read) return std::unexpected(std::move(read.error()));
    if (auto recorded = history::record_saved_version(root, record, p.record_text, *revision,
                                                      *state, changes, restart);
        !recorded)
        return std::unexpected(std::move(recorded.error()));
    // Should this change be cut off and meet newer files at recovery, its version goes
    // to the history. A first save's initial snapshot and a restore's restored one hold
    // it already. The writer is told which entry.
    std::string entry = restart ? "\"Restored version\"" : "\"Initial version\"";
    if (*state && !restart) {
        auto kept = history::keep_unfinished_save(root, p.id, p.record_text, changes);
        if (!kept) return std::unexpected(std::move(kept.error()));
        entry = "\"" + std::string(history::unfinished_save_label) + "\" of " + local_minute(*kept);
    }
    changes.tell_if_given_way("The chapter \"" + p.metadata.at("title").get<std::string>() +
                              "\" was changed elsewhere after a save of it was cut off, so "
                              "that save's words are kept in its history as " +
                              entry + ".");
    if (auto committed = changes.commit(); !committed) {
        if (changes.changed_outside()) return refuse_outside_change(root, p, expected_revision);
        // The next save finishes this change first, while the page still holds the
        // revision from before it.
        if (changes.left_unfinished())
            remember_cut_off_save(root, p.id, expected_revision, *revision);
        return std::unexpected(std::move(committed.error()));
    }
    forget_cut_off_save(root, p.id);
    remember_saved(root, p, metadata_bytes, *revision, record);
    return std::move(*revision);
}

}  // namespace

std::expected<std::string, std::string> write_chapter(
    const fs::path& root, const Json& record, const std::optional<std::string>& expected_revision,
    FileChanges& changes, const std::optional<history::IntervalRestart>& restart) {
    auto prepared = prepare(root, record);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Listing takes the chapter lock per chapter, so the order is kept before the
    // lock is taken; it stays kept even when the save is refused below.
    if (auto ordered = ensure_in_order(root, prepared->id); !ordered)
        return std::unexpected(std::move(ordered.error()));
    auto held = manuscript_lock().lock();
    if (!held) return std::unexpected(std::move(held.error()));
    return write_locked(root, record, *prepared, expected_revision, changes, restart);
}

std::expected<std::string, std::string> write_chapter(
    const fs::path& root, const Json& record, const std::optional<std::string>& expected_revision) {
    FileChanges changes(root);
    return write_chapter(root, record, expected_revision, changes, std::nullopt);
}

}  // namespace quenfall::manuscript
