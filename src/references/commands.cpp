// The reference commands: each reads its arguments, takes the root check where it
// has a `root`, and runs its body.
#include "app/command_rows.hpp"
#include "app/project_state.hpp"
#include "reference_tags/record.hpp"
#include "reference_tags/tag_list.hpp"
#include "references/entries.hpp"
#include "references/preview.hpp"
#include "references/text.hpp"

namespace quenfall {

namespace {

// Runs `body` with the open root while holding the root lock, when `root` is the
// open project's root text.
template <class Body>
Answer with_matching_root(const Args& args, const std::string& root, Body body) {
    // The lock lives in `held` until this function returns, so the body runs and its result
    // becomes an answer while the lock is still held. When no lock is given, the error goes back
    // and the body never runs.
    auto held = lock_matching_root(args.projects(), root);
    if (!held) return std::unexpected(held.error());
    return answer(body(held->path()));
}

}  // namespace

// The bodies capture their arguments by reference. That holds because with_matching_root calls the
// body before it returns; a body kept for later would refer to locals that are gone.
std::vector<CommandRow> reference_commands() {
    return {
        {"read_reference", Runs::files,
         [](const Args& a) -> Answer {
             auto path = a.text("path");
             // This row has no `root` argument: the projects object is passed on instead of a
             // locked root, so with_matching_root is not involved.
             auto bytes = references::read_reference(a.projects(), path);
             if (!bytes) return std::unexpected(bytes.error());
             // The buffer is moved, since a file can be large and is not needed here afterwards.
             return support::byte_array(std::move(*bytes));
         }},
        {"create_reference", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto parent = a.text("parent");
             auto name = a.text("name");
             bool folder = a.boolean("folder");
             return with_matching_root(a, root, [&](const auto& open) {
                 return references::create_entry(open, parent, name, folder);
             });
         }},
        {"rename_reference", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             auto name = a.text("name");
             return with_matching_root(a, root, [&](const auto& open) {
                 return references::rename_entry(open, path, name);
             });
         }},
        {"remove_reference", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             bool folder = a.boolean("folder");
             // Optional because only a file removal is tied to a content hash; a group has no
             // bytes to compare.
             auto revision = a.optional_text("revision");
             return with_matching_root(a, root, [&](const auto& open) {
                 return references::remove_entry(open, path, folder, revision);
             });
         }},
        {"reference_group_empty", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             return with_matching_root(
                 a, root, [&](const auto& open) { return references::group_is_empty(open, path); });
         }},
        {"reference_delete_revision", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             // The hash answered here is what remove_reference expects back as `revision`. The
             // root lock is released between the two commands, so the file may change meanwhile,
             // and the hash is what reveals it.
             return with_matching_root(a, root, [&](const auto& open) {
                 return references::delete_revision(open, path);
             });
         }},
        {"load_reference_text", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             return with_matching_root(
                 a, root, [&](const auto& open) { return references::load_text(open, path); });
         }},
        {"save_reference_text", Runs::files,
         [](const Args& a) -> Answer {
             auto root = a.text("root");
             auto path = a.text("path");
             auto text = a.text("text");
             auto revision = a.text("revision");
             // `tags` may be left out of the arguments; when present, read_anchors converts them
             // to anchors.
             auto tags = a.optional_record<std::vector<reference_tags::Anchor>>(
                 "tags", reference_tags::read_anchors);
             // Moving `tags` out of the captured variable empties it, so this body can run only
             // once per command.
             return with_matching_root(a, root, [&](const auto& open) {
                 return references::save_text(open, path, text, revision, std::move(tags));
             });
         }},
        {"list_tags", Runs::files,
         [](const Args& a) -> Answer { return answer(reference_tags::list_tags(a.projects())); }},
    };
}

}  // namespace quenfall
