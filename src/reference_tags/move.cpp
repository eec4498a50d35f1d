#include "reference_tags/move.hpp"

#include <vector>

#include "reference_tags/scan.hpp"
#include "reference_tags/store.hpp"

namespace quenfall::reference_tags {

std::expected<void, std::string> move_records(const std::filesystem::path& root,
                                              std::string_view old_path,
                                              std::string_view new_path) {
    auto records = scan_records(root);
    if (!records) return std::unexpected(records.error());

    struct Move {
        Record* record;
        std::string new_path;
    };
    std::vector<Move> moves;
    const std::string group_prefix = std::string(old_path) + "/";
    for (Record& record : *records) {
        // Exact text, letter case included: Notes moves Notes/a.txt, not notes/a.txt.
        if (record.path == old_path)
            moves.push_back({&record, std::string(new_path)});
        else if (record.path.starts_with(group_prefix))
            moves.push_back({&record, std::string(new_path) + record.path.substr(old_path.size())});
    }

    std::vector<const std::string*> written;
    for (const Move& move : moves) {
        auto saved = write_record(root, move.new_path, move.record->revision, move.record->tags);
        if (!saved) {
            for (const std::string* path : written) (void)remove_record(root, *path);
            return saved;
        }
        written.push_back(&move.new_path);
    }
    for (const Move& move : moves) (void)remove_record(root, move.record->path);
    return {};
}

}  // namespace quenfall::reference_tags
