#include "app/cut_off_saves.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace quenfall {

namespace {

struct CutOff {
    std::optional<std::string> from;
    std::string to;
};

struct CutOffSaves {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, CutOff, std::less<>> by_file;
};

CutOffSaves& cut_off_saves() {
    static CutOffSaves instance;
    return instance;
}

std::pair<std::string, std::string> key_of(const std::filesystem::path& root,
                                           std::string_view key) {
    return {root.string(), std::string(key)};
}

}  // namespace

void remember_cut_off_save(const std::filesystem::path& root, std::string_view key,
                           std::optional<std::string> from, std::string to) {
    CutOffSaves& saves = cut_off_saves();
    std::lock_guard<std::mutex> held(saves.mutex);
    saves.by_file.insert_or_assign(key_of(root, key), CutOff{std::move(from), std::move(to)});
}

bool left_by_cut_off_save(const std::filesystem::path& root, std::string_view key,
                          const std::optional<std::string>& expected, std::string_view on_disk) {
    CutOffSaves& saves = cut_off_saves();
    std::lock_guard<std::mutex> held(saves.mutex);
    auto it = saves.by_file.find(key_of(root, key));
    return it != saves.by_file.end() && it->second.from == expected && it->second.to == on_disk;
}

void forget_cut_off_save(const std::filesystem::path& root, std::string_view key) {
    CutOffSaves& saves = cut_off_saves();
    std::lock_guard<std::mutex> held(saves.mutex);
    saves.by_file.erase(key_of(root, key));
}

}  // namespace quenfall
