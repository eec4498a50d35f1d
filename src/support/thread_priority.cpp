/*
 * Finds threads and child processes by reading /proc, and changes the nice value of threads picked
 * by name. numeric_entries lists the thread ids and first_line reads a name; both give an empty
 * result when the path cannot be opened. The caller's `done` set carries what was already changed
 * from one call to the next.
 */
#include "support/thread_priority.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <string>

namespace quenfall::support {

namespace {

// The numeric entries of a /proc folder.
std::vector<pid_t> numeric_entries(const std::string& folder) {
    std::vector<pid_t> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        pid_t id = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        // The whole name must be a number, which leaves out "." and "..".
        if (error == std::errc{} && end == name.data() + name.size() && id > 0) found.push_back(id);
    }
    closedir(dir);
    return found;
}

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int lower_threads_named(pid_t process, std::string_view name, int nice, std::set<pid_t>& done) {
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    std::vector<pid_t> threads = numeric_entries(tasks);
    std::set<pid_t> alive(threads.begin(), threads.end());
    // If the task folder cannot be opened, `alive` is empty and `done` is emptied too.
    std::erase_if(done, [&](pid_t thread) { return !alive.contains(thread); });
    int changed = 0;
    for (pid_t thread : threads) {
        if (done.contains(thread)) continue;
        // Linux keeps at most 15 characters of a user thread's name, so a longer `name` matches
        // none.
        if (first_line(tasks + "/" + std::to_string(thread) + "/comm") != name) continue;
        // A thread that ended meanwhile fails with ESRCH and is looked at no more.
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0) {
            // Recorded only on success, so a refused change is tried again on the next call.
            done.insert(thread);
            ++changed;
        }
    }
    return changed;
}

std::vector<pid_t> child_processes(pid_t process) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    // Each thread's file lists just the children that thread started, so all are read.
    for (pid_t thread : numeric_entries(tasks)) {
        std::ifstream in(tasks + "/" + std::to_string(thread) + "/children");
        pid_t child = 0;
        while (in >> child) children.push_back(child);
    }
    return children;
}

std::string process_name(pid_t process) {
    return first_line("/proc/" + std::to_string(process) + "/comm");
}

}  // namespace quenfall::support
