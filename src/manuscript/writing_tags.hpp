// Writing tags live in the chapter metadata, not in the RTF: they are taken out of
// the editor document before a save and put back after a load, by position.
#pragma once

#include <cstdint>
#include <vector>

#include "support/json.hpp"

namespace quenfall::manuscript {

// Removes every "writingTag" node below `node` and appends one record
// {id, index, path, remark} per tag to `records` (an array), in document order.
// `path` leads from the document root to `node`; call with the root and {}.
void extract_writing_tags(support::Json& node, std::vector<std::uint64_t>& path,
                          support::Json& records);
// The same, keeping the tag nodes taken out in `taken`, in the order of their records.
void extract_writing_tags(support::Json& node, std::vector<std::uint64_t>& path,
                          support::Json& records, support::Json::array_t& taken);

// Whether putting `records` back gives the document they were taken from again:
// true when every node in `taken` (as extract_writing_tags keeps them) is the node
// insert_writing_tags builds from its record. The rest of the document is kept as
// it was, and each tag returns to its own container and index.
bool writing_tags_put_back_exactly(const support::Json::array_t& taken,
                                   const support::Json& records);

// Puts the tags of `records` back into a tag-free document: each at its recorded
// container and index (an index past the end lands at the end). Records whose
// container no longer exists are dropped.
void insert_writing_tags(support::Json& node, std::vector<std::uint64_t>& path,
                         const support::Json& records);

}  // namespace quenfall::manuscript
