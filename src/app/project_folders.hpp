// Folders beneath a project root, each reached from the root's descriptor one
// component at a time without following a link: the root is opened once for a
// command, and a folder swapped for a link is never entered.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/unique_fd.hpp"

namespace quenfall {

class ProjectFolders {
public:
    explicit ProjectFolders(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }
    // The folder `relative` ("/" between plain names, "" for the root), opened on
    // first use; -1 when it is missing, not a folder or reached through a link.
    int folder(const std::string& relative);

private:
    std::filesystem::path root_;
    std::map<std::string, support::UniqueFd, std::less<>> open_;
};

}  // namespace quenfall
