/*
 * Creates a new group or a new text file below the project root and answers the path of the entry.
 * The place is checked first and yields an open parent folder plus a name; the creation then works
 * relative to that descriptor, so it does not walk the path again.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "references/entries.hpp"
#include "references/kinds.hpp"
#include "references/paths.hpp"
#include "support/file_bytes.hpp"
#include "support/system_error.hpp"

namespace quenfall::references {

using support::last_system_error;

std::expected<std::string, std::string> create_entry(const std::filesystem::path& root,
                                                     std::string_view parent, std::string_view name,
                                                     bool folder) {
    // A file needs a parent group and a text extension: "plan.md" in "Notes" passes, but with an
    // empty parent it is refused. A folder skips both conditions.
    if (!folder && (parent.empty() || !is_text_extension(name)))
        return std::unexpected(std::string(create_file_text));
    auto entry = new_entry_path(root, parent, name);
    if (!entry) return std::unexpected(entry.error());
    run_entry_race_hook();

    if (folder) {
        // mkdirat fails if the name already exists, so an entry that appeared since the check is
        // left alone.
        if (::mkdirat(entry->folder.get(), entry->name.c_str(), 0777) != 0)
            return std::unexpected(last_system_error());
        return entry->path;
    }
    // O_EXCL: an entry that appeared since the check is never opened or truncated.
    Fd file(::openat(entry->folder.get(), entry->name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return std::unexpected(last_system_error());
    // Other text formats start at zero bytes, but an RTF file needs its header and font table to
    // be a document.
    if (is_rtf_path(name) && !support::write_all(file.get(), empty_rtf))
        return std::unexpected(last_system_error());
    if (::fsync(file.get()) != 0) return std::unexpected(last_system_error());
    return entry->path;
}

}  // namespace quenfall::references
