#include "shell/updater.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "app/project_state.hpp"
#include "shell/config.hpp"
#include "shell/gtk_host.hpp"
#include "shell/updater_settings.hpp"
#include "shell/updater_transfer.hpp"
#include "support/system_error.hpp"
#include "support/unique_fd.hpp"
#include "update/handover.hpp"
#include "update/package.hpp"
#include "update/release.hpp"
#include "update/signature.hpp"
#include "update/trial.hpp"

namespace quenfall::shell {

namespace {

namespace fs = std::filesystem;
using support::Json;

constexpr std::size_t manifest_limit = 1 << 20;
constexpr std::uint64_t package_limit = 1ull << 30;
// Progress reaches the page at most this often; the bytes in between are summed.
constexpr auto progress_interval = std::chrono::milliseconds(100);

// The release the last check found and, once fetched and checked, its package.
struct Downloaded {
    fs::path package;
    update::Signature signature;
};

struct Updater {
    Updater(GtkHost& host, std::function<int()> instance_lock)
        : host(host), settings(updater_settings()), instance_lock(std::move(instance_lock)) {}
    GtkHost& host;
    UpdaterSettings settings;
    std::function<int()> instance_lock;
    // Main thread only.
    bool working = false;
    std::optional<update::Release> found;
    std::optional<Downloaded> downloaded;
    // Cleared when the facility goes; work finishing later is then dropped.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    ~Updater() { alive->store(false); }
};

// Runs `task` on the main thread unless the updater has gone by then.
void on_main(const std::shared_ptr<std::atomic<bool>>& alive, std::function<void()> task) {
    struct Job {
        std::shared_ptr<std::atomic<bool>> alive;
        std::function<void()> task;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            if (job->alive->load()) job->task();
            return G_SOURCE_REMOVE;
        },
        new Job{alive, std::move(task)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

std::chrono::milliseconds timeout_arg(const Json& args, std::chrono::milliseconds fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find("timeout");
    if (it == args.end() || !it->is_number_unsigned()) return fallback;
    auto value = it->get<std::uint64_t>();
    if (value == 0 || value > 3'600'000) return fallback;
    return std::chrono::milliseconds(value);
}

// Request headers from the page: names of letters, digits and "-", values without
// line breaks, so a page cannot add a header line of its own.
std::vector<std::pair<std::string, std::string>> header_args(const Json& args) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!args.is_object()) return headers;
    auto it = args.find("headers");
    if (it == args.end() || !it->is_object()) return headers;
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string() || name.empty()) continue;
        bool valid_name = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
        std::string text = value.get<std::string>();
        if (!valid_name || text.find_first_of("\r\n") != std::string::npos) continue;
        headers.emplace_back(name, text);
    }
    return headers;
}

std::expected<fs::path, std::string> data_folder() {
    auto folder = application_data_dir();
    if (!folder) return std::unexpected(folder.error());
    return *folder;
}

std::optional<std::string> running_version(const fs::path& app_folder) {
    return update::installed_version("/proc/self/exe", app_folder);
}

void forget_download(Updater& updater) {
    if (updater.downloaded) {
        std::error_code ignored;
        fs::remove(updater.downloaded->package, ignored);
    }
    updater.downloaded.reset();
}

void check(const std::shared_ptr<Updater>& updater, PluginCall& call) {
    if (updater->working)
        return call.responder.reject(
            std::string("An update check or download is already running."));
    updater->working = true;
    forget_download(*updater);
    updater->found.reset();
    TransferOptions options{timeout_arg(call.args, std::chrono::milliseconds(20000)),
                            header_args(call.args), updater->settings.authority_file};
    std::thread([updater, options, endpoint = updater->settings.endpoint,
                 responder = call.responder, alive = updater->alive] {
        auto text = fetch_text(endpoint, options, manifest_limit);
        auto ours = update::parse_version(product_version);
        std::expected<std::optional<update::Release>, std::string> release =
            !text ? std::unexpected(text.error())
            : !ours
                ? std::unexpected(std::string("This program's version is not a release version."))
                : update::offered_release(*text, update::platform_key(), *ours);
        on_main(alive, [updater, responder, release, raw = text.value_or("")] {
            updater->working = false;
            if (!release) return responder.reject(release.error());
            if (!*release) return responder.resolve(nullptr);
            const update::Release& offered = **release;
            updater->found = offered;
            Json answer{{"version", offered.version},
                        {"currentVersion", product_version},
                        {"date", offered.pub_date ? Json(*offered.pub_date) : Json(nullptr)},
                        {"body", offered.notes ? Json(*offered.notes) : Json(nullptr)},
                        {"rawJson", support::parse_json(raw).value_or(Json(nullptr))}};
            responder.resolve(std::move(answer));
        });
    }).detach();
}

// Progress as the page's download function reports it, summed between sends.
class ProgressSender {
public:
    ProgressSender(std::shared_ptr<Updater> updater, std::string label)
        : updater_(std::move(updater)), label_(std::move(label)) {}
    void send(Json event) {
        auto updater = updater_;
        on_main(updater->alive, [updater, label = label_, event = std::move(event)]() mutable {
            // Routed at once, so every event reaches the page before the answer does.
            updater->host.route(
                {label, update_download_event, std::make_shared<const Json>(std::move(event))});
        });
    }
    void received(std::uint64_t length, bool flush) {
        pending_ += length;
        auto now = std::chrono::steady_clock::now();
        if (pending_ == 0 || (!flush && now - last_ < progress_interval)) return;
        last_ = now;
        send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
        pending_ = 0;
    }

private:
    std::shared_ptr<Updater> updater_;
    std::string label_;
    std::uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

void download(const std::shared_ptr<Updater>& updater, PluginCall& call) {
    // A running check has already forgotten the last release, so this answer holds then too.
    if (!updater->found)
        return call.responder.reject(std::string("Check for updates before downloading one."));
    if (updater->working)
        return call.responder.reject(
            std::string("An update check or download is already running."));
    const update::Release release = *updater->found;
    auto data = data_folder();
    if (!data) return call.responder.reject(data.error());
    fs::path app_folder = *data / "app";
    if (!running_version(app_folder))
        return call.responder.reject(
            "Quenfall " + release.version +
            " is available, but this copy was not installed by its updater, so install the new "
            "version the way this copy was installed.");
    auto key = update::parse_public_key(updater->settings.public_key);
    if (!key) return call.responder.reject(key.error());
    auto signature = update::parse_signature(release.signature);
    if (!signature) return call.responder.reject(signature.error());

    updater->working = true;
    forget_download(*updater);
    TransferOptions options{timeout_arg(call.args, std::chrono::milliseconds(300000)),
                            {},
                            updater->settings.authority_file};
    std::thread([updater, options, release, key = *key, signature = *signature,
                 folder = *data / "updates", label = call.window.label, responder = call.responder,
                 alive = updater->alive] {
        auto result = [&]() -> std::expected<fs::path, std::string> {
            if (auto made = update::ensure_private_folder(folder); !made)
                return std::unexpected(made.error());
            fs::path partial = folder / (release.version + ".tar.gz.part");
            fs::path package = folder / (release.version + ".tar.gz");
            ::unlink(partial.c_str());
            support::UniqueFd fd(
                ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid())
                return std::unexpected("Unable to save the update's package: " +
                                       support::last_system_error());
            ProgressSender sender(updater, label);
            TransferProgress progress{
                [&](std::optional<std::uint64_t> length) {
                    Json data = Json::object();
                    if (length) data["contentLength"] = *length;
                    sender.send(Json{{"event", "Started"}, {"data", data}});
                },
                [&](std::uint64_t length) { sender.received(length, false); }};
            auto fetched = fetch_to_file(release.url, options, fd.get(), package_limit, progress);
            sender.received(0, true);
            if (fetched && ::fsync(fd.get()) != 0)
                fetched = std::unexpected("Unable to save the update's package: " +
                                          support::last_system_error());
            if (fetched)
                fetched = update::verify_package(
                    fd.get(), key, signature, release.version,
                    update::package_file_name(release.version, update::platform_key()));
            if (!fetched) {
                ::unlink(partial.c_str());
                return std::unexpected(fetched.error());
            }
            if (::rename(partial.c_str(), package.c_str()) != 0) {
                std::string why = support::last_system_error();
                ::unlink(partial.c_str());
                return std::unexpected("Unable to save the update's package: " + why);
            }
            sender.send(Json{{"event", "Finished"}});
            return package;
        }();
        on_main(alive, [updater, responder, result, signature] {
            updater->working = false;
            if (!result) return responder.reject(result.error());
            updater->downloaded = Downloaded{*result, signature};
            responder.resolve(nullptr);
        });
    }).detach();
}

// Ends the program the way the user would: editor windows first, then the rest.
void close_every_window(GtkHost& host) {
    auto labels = host.window_labels();
    std::stable_partition(labels.begin(), labels.end(),
                          [](const std::string& label) { return label.starts_with("editor-"); });
    for (const auto& label : labels) (void)host.destroy_window(label);
}

// Waits, off the main thread, for the new version started from `executable` to report
// that its workspace has started and then to keep running for a few seconds; only then
// records its trial, points `current` at it and keeps just it and the running version.
// A new version that ends, stays silent or ends soon after its report is ended and its
// copy rolled back.
std::expected<void, std::string> hand_over(const fs::path& data, const std::string& version,
                                           const std::string& running,
                                           const update::UnpackedVersion& unpacked,
                                           int instance_lock) {
    fs::path app_folder = data / "app";
    fs::path updates_folder = data / "updates";
    // The new version is the user's program, not the one a WebDriver session launched:
    // it must not take over that session's inspector address or automation.
    auto started = update::start_new_version(
        unpacked.executable, {"WEBKIT_INSPECTOR_SERVER", "QUENFALL_AUTOMATION"}, instance_lock);
    update::Report report =
        started
            ? update::wait_for_report(
                  *started,
                  std::chrono::duration_cast<std::chrono::milliseconds>(update::hand_over_limit))
            : update::Report::ended;
    bool stayed = report == update::Report::ready &&
                  update::stays_up(*started, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 update::hand_over_settle));
    // Recorded before `current` names the new version: from here a cut-off hand-over is
    // finished at the next start, and the new version is on trial until it has run a
    // whole session.
    std::expected<void, std::string> switched;
    if (stayed) {
        switched = update::begin_trial(updates_folder, version, running);
        if (switched) switched = update::switch_current(app_folder, version);
        if (!switched) update::end_trial(updates_folder);
    }
    if (!stayed || !switched) {
        if (started) update::end_new_version(started->pid);
        update::roll_back_version(unpacked);
        if (!switched) return std::unexpected(switched.error());
        if (report == update::Report::ready)
            return std::unexpected("Quenfall " + version +
                                   " stopped soon after it started, so this version stays in use.");
        return std::unexpected("Quenfall " + version + " did not start" +
                               (report == update::Report::silent ? " in time" : "") +
                               ", so this version stays in use.");
    }
    update::keep_version(unpacked);
    update::remove_versions_except(app_folder, {version, running});
    return {};
}

void install(const std::shared_ptr<Updater>& updater, PluginCall& call) {
    if (!updater->found || !updater->downloaded)
        return call.responder.reject(std::string("No downloaded update is ready to install."));
    if (updater->working)
        return call.responder.reject(
            std::string("An update check or download is already running."));
    auto data = data_folder();
    if (!data) return call.responder.reject(data.error());
    fs::path app_folder = *data / "app";
    auto running = running_version(app_folder);
    if (!running)
        return call.responder.reject(
            std::string("This copy of Quenfall was not installed by its updater, so it cannot "
                        "install updates."));
    bool restart = true;
    if (call.args.is_object()) {
        auto it = call.args.find("restartAfterInstall");
        if (it != call.args.end() && it->is_boolean()) restart = it->get<bool>();
    }
    auto key = update::parse_public_key(updater->settings.public_key);
    if (!key) return call.responder.reject(key.error());

    updater->working = true;
    std::thread([updater, key = *key, release = *updater->found, downloaded = *updater->downloaded,
                 data = *data, app_folder, running = *running, responder = call.responder,
                 alive = updater->alive, restart, lock = updater->instance_lock()] {
        auto result = [&]() -> std::expected<void, std::string> {
            // Checked again from the one open file that is then unpacked: a package
            // changed or replaced since the download is refused (a FIFO without waiting).
            support::UniqueFd fd(
                ::open(downloaded.package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid())
                return std::unexpected("The downloaded update is no longer there: " +
                                       support::last_system_error());
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
                info.st_uid != ::getuid() || (info.st_mode & 0077) != 0)
                return std::unexpected(std::string("The downloaded update is not a private file."));
            if (auto checked = update::verify_package(
                    fd.get(), key, downloaded.signature, release.version,
                    update::package_file_name(release.version, update::platform_key()));
                !checked)
                return std::unexpected(checked.error());
            auto unpacked = update::unpack_version(fd.get(), app_folder, release.version);
            if (!unpacked) return std::unexpected(unpacked.error());
            if (restart) return hand_over(data, release.version, running, *unpacked, lock);
            auto switched = update::switch_current(app_folder, release.version);
            if (!switched) {
                update::roll_back_version(*unpacked);
                return switched;
            }
            update::keep_version(*unpacked);
            update::remove_versions_except(app_folder, {release.version, running});
            return switched;
        }();
        on_main(alive, [updater, responder, result] {
            updater->working = false;
            forget_download(*updater);
            updater->found.reset();
            if (!result) return responder.reject(result.error());
            // The install answers only by failing: the new version runs, this one ends.
            close_every_window(updater->host);
        });
    }).detach();
}

// The descriptor to report on when an update started this program, else -1.
int hand_over_report = -1;

}  // namespace

Facility updater_facility(GtkHost& host, std::function<int()> instance_lock) {
    // Taken at once, before any helper process could inherit the descriptor.
    hand_over_report = update::take_report_fd();
    // A package downloaded by an earlier run and never installed is not kept.
    if (auto data = data_folder()) update::remove_downloads(*data / "updates");
    auto updater = std::make_shared<Updater>(host, std::move(instance_lock));
    return {"updater", [updater](PluginCall& call) {
                if (call.command == "check") return check(updater, call);
                if (call.command == "download") return download(updater, call);
                if (call.command == "install") return install(updater, call);
                if (call.command == "started") {
                    // The main page's workspace has started: a program that an update
                    // started tells the old one, once, that it works. The answer is the
                    // sentence saying that a new version was given up, once.
                    update::report_ready(std::exchange(hand_over_report, -1));
                    auto data = data_folder();
                    auto notice =
                        data ? update::take_fallback_notice(*data / "updates") : std::nullopt;
                    return call.responder.resolve(notice ? Json(*notice) : Json(nullptr));
                }
                call.responder.reject(not_provided_text(call.name));
            }};
}

std::optional<fs::path> settle_versions_at_start() {
    auto data = data_folder();
    if (!data) return std::nullopt;
    return update::settle_versions(*data / "app", *data / "updates", "/proc/self/exe");
}

namespace {

void confirm_running_version() {
    auto data = data_folder();
    if (!data) return;
    fs::path app_folder = *data / "app";
    if (auto running = running_version(app_folder))
        update::confirm_trial(app_folder, *data / "updates", *running);
}

}  // namespace

void start_trial_clock() {
    auto seconds = static_cast<guint>(updater_settings().trial_length.count());
    g_timeout_add_seconds(
        seconds,
        [](gpointer) -> gboolean {
            confirm_running_version();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void session_ended() {
    confirm_running_version();
}

}  // namespace quenfall::shell
