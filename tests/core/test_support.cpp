#include "test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/project_files.hpp"
#include "app/project_state.hpp"
#include "app/save_lock.hpp"

extern char** environ;

namespace quenfall::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "quenfall-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(templ);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them removable.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// This process's environment with each "NAME=value" of `env` added or put in place
// of the entry of that name.
std::vector<std::string> environment_with(const std::vector<std::string>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& n) {
            return n.substr(0, n.find('=')) == name;
        });
        if (!replaced) env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    return env_strings;
}

}  // namespace

DriverRun run_driver_under(const std::vector<std::string>& wrapper,
                           const std::vector<std::string>& lines,
                           const std::vector<std::string>& env) {
    TempDir io;
    fs::path in_path = io / "in.jsonl";
    fs::path out_path = io / "out.jsonl";
    std::string script;
    for (const auto& l : lines) script += l + "\n";
    write_file(in_path, script);

    std::vector<std::string> env_strings = environment_with(env);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words = wrapper;
    words.push_back(QUENFALL_DRIVER_PATH);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + words[0]);
    DriverRun run;
    waitpid(pid, &run.status, 0);

    std::string text = read_file(out_path);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A run cut off may end in the middle of a line.
        if (end == std::string::npos) break;
        auto parsed = support::parse_json(std::string_view(text).substr(pos, end - pos));
        if (!parsed) throw std::runtime_error("driver wrote a line that is not JSON");
        run.output.push_back(std::move(*parsed));
        pos = end + 1;
    }
    return run;
}

std::vector<support::Json> run_driver(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& env) {
    DriverRun run = run_driver_under({}, lines, env);
    if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
        throw std::runtime_error("the driver failed with status " + std::to_string(run.status));
    return std::move(run.output);
}

std::vector<support::Json> answers_of(const std::vector<support::Json>& output) {
    std::vector<support::Json> out;
    for (const auto& line : output)
        if (line.contains("ok") || line.contains("error")) out.push_back(line);
    return out;
}

support::Json recorded_of(const std::vector<support::Json>& output) {
    for (const auto& line : output)
        if (line.contains("recorded")) return line["recorded"];
    return support::Json();
}

std::string command(const std::string& name, const support::Json& args) {
    return support::to_compact(support::Json{{"command", name}, {"args", args}});
}

std::string dialog(const std::optional<std::string>& answer) {
    return support::to_compact(
        support::Json{{"dialog", answer ? support::Json(*answer) : support::Json()}});
}

bool running_as_root() {
    return ::geteuid() == 0;
}

support::Json ok(support::Json value) {
    support::Json answer = support::Json::object();
    answer["ok"] = std::move(value);
    return answer;
}

support::Json error(const std::string& message) {
    support::Json answer = support::Json::object();
    answer["error"] = message;
    return answer;
}

LiveDriver::LiveDriver(const fs::path& data, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> added{"XDG_DATA_HOME=" + data.string()};
    added.insert(added.end(), env.begin(), env.end());
    std::vector<std::string> env_strings = environment_with(added);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = QUENFALL_DRIVER_PATH;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = ::fdopen(in[1], "w");
    output_ = ::fdopen(out[0], "r");
    if (rc != 0) {
        std::fclose(input_);
        std::fclose(output_);
        throw std::runtime_error("cannot start the driver");
    }
    pid_ = pid;
}

LiveDriver::~LiveDriver() {
    std::fclose(input_);
    std::fclose(output_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
}

void LiveDriver::send(const std::string& name, const support::Json& args) {
    const std::string line = command(name, args) + "\n";
    std::fwrite(line.data(), 1, line.size(), input_);
    std::fflush(input_);
}

void LiveDriver::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
}

support::Json LiveDriver::call(const std::string& name, const support::Json& args) {
    send(name, args);
    char* text = nullptr;
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::getline(&text, &size, output_);
        if (n <= 0) {
            std::free(text);
            throw std::runtime_error("the driver ended before answering " + name);
        }
        auto parsed = support::parse_json(std::string_view(text, static_cast<std::size_t>(n - 1)));
        if (!parsed) {
            std::free(text);
            throw std::runtime_error("driver wrote a line that is not JSON");
        }
        if (parsed->contains("ok") || parsed->contains("error")) {
            std::free(text);
            return std::move(*parsed);
        }
    }
}

EnvVar::EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

EnvVar::~EnvVar() {
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

void name_project(const fs::path& data, const std::string& root) {
    write_file(data / (std::string(bundle_identifier) + "/project.json"),
               support::to_compact(support::Json(root)));
}

support::UniqueFd hold_save_lock(const fs::path& root) {
    support::UniqueFd held(
        ::open((root / save_lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (held.valid() && ::fcntl(held.get(), F_OFD_SETLK, &whole) != 0) held.reset();
    return held;
}

SaveLockWait::SaveLockWait(std::chrono::milliseconds wait) {
    set_save_lock_wait_for_tests(wait);
}

SaveLockWait::~SaveLockWait() {
    set_save_lock_wait_for_tests(std::chrono::seconds(5));
}

DriverProject::DriverProject(const fs::path& from) : root_text(path_text(root)) {
    if (!from.empty()) fs::copy(from, root, fs::copy_options::recursive);
    name_project(data.path(), root_text);
}

support::Json DriverProject::call(std::string command, support::Json args) {
    support::Json line = support::Json::object();
    line["command"] = std::move(command);
    line["args"] = std::move(args);
    return line;
}

namespace {

std::vector<std::string> compact_lines(const std::vector<support::Json>& lines) {
    std::vector<std::string> texts;
    for (const support::Json& line : lines) texts.push_back(support::to_compact(line));
    return texts;
}

}  // namespace

std::vector<std::string> DriverProject::env() const {
    return {"XDG_DATA_HOME=" + data.path().string()};
}

std::vector<support::Json> DriverProject::run(const std::vector<support::Json>& lines) const {
    return answers_of(run_driver(compact_lines(lines), env()));
}

DriverRun DriverProject::run_under(const std::vector<std::string>& wrapper,
                                   const std::vector<support::Json>& lines) const {
    return run_driver_under(wrapper, compact_lines(lines), env());
}

void DriverProject::close_project() const {
    fs::remove(data / (std::string(bundle_identifier) + "/project.json"));
}

bool has_strace() {
    return std::system("strace -V >/dev/null 2>&1") == 0;
}

std::map<std::string, int> count_system_calls(const std::string& log,
                                              const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    // With -f every line starts with the thread's id and a space.
    for (const std::string& name : names) {
        const std::string call = " " + name + "(";
        for (std::size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1))
            ++counts[name];
    }
    return counts;
}

std::vector<fs::path> temporary_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (is_temporary_file_name(e.path().filename().string())) found.push_back(e.path());
    return found;
}

void age_temporary_files(const fs::path& folder) {
    for (const fs::path& p : temporary_files(folder))
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
}

support::Json plain_reference_tag(int n, int offset) {
    std::string id = std::to_string(n);
    id = "00000000-0000-4000-8000-" + std::string(12 - id.size(), '0') + id;
    return support::Json{
        {"kind", "plain"}, {"id", id}, {"remark", "note " + id}, {"offset", offset}};
}

}  // namespace quenfall::test
