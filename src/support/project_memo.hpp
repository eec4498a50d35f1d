// What was worked out from an item's bytes, remembered per item of one project
// folder: a later call that brings the same key (a revision or digest of those
// bytes) gets it back without the work. Another folder starts afresh.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenfall::support {

template <class Key, class Value>
class ProjectMemo {
public:
    std::optional<Value> find(const std::filesystem::path& root, std::string_view id,
                              const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (root_ != root) {
            root_ = root;
            by_id_.clear();
        }
        auto it = by_id_.find(id);
        if (it == by_id_.end() || !(it->second.first == key)) return std::nullopt;
        return it->second.second;
    }

    // Kept only while `root` is still the folder remembered for.
    void remember(const std::filesystem::path& root, std::string_view id, Key key, Value value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (root_ == root) by_id_[std::string(id)] = {std::move(key), std::move(value)};
    }

private:
    std::mutex mutex_;
    std::filesystem::path root_;
    std::map<std::string, std::pair<Key, Value>, std::less<>> by_id_;
};

}  // namespace quenfall::support
