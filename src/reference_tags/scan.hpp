// Reading every tag record of the project.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "reference_tags/record.hpp"

namespace quenfall::reference_tags {

// Every valid record in the tag folder, ordered by the bytes of `path`. Files
// not named like tag files, and tag files not named after their own path, are
// skipped; any other failure fails the whole scan.
std::expected<std::vector<Record>, std::string> scan_records(const std::filesystem::path& root);

}  // namespace quenfall::reference_tags
