// Helpers shared by the reference and tag record tests.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "reference_tags/store.hpp"
#include "test_support.hpp"

namespace quenfall::test {

// "ok", or the message of the failure: one comparable text for a table of cases.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("ok") : result.error();
}

// Puts a read-only tag file for another path where `path`'s record would go, so
// that writing that record fails (even for root) while the scan skips the file.
inline void block_record(const std::filesystem::path& root, std::string_view path) {
    const std::filesystem::path file = reference_tags::record_path(root, path);
    write_file(file, R"({"version":1,"path":"Decoy.txt","revision":"r","tags":[]})");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
}

}  // namespace quenfall::test
