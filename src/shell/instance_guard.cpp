#include "shell/instance_guard.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "app/window_commands.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk_host.hpp"
#include "support/json.hpp"
#include "support/json_access.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"
#include "update/handover.hpp"

namespace quenfall::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.socket";
// How long a second start keeps asking a program that holds the lock but takes no
// request yet: one still starting, or ending, or an old one handing over.
constexpr auto ask_for = std::chrono::seconds(20);
constexpr auto ask_again = std::chrono::milliseconds(100);
// How long it waits for the answer of a program that took its request: one that is
// stopped or hung never answers, and the writer is told so after this. Every step of
// the asking (connecting, sending, reading) falls within this one wait.
constexpr int answer_wait_ms = 5000;
constexpr std::size_t request_limit = 4096;
constexpr const char* shown_answer = "shown\n";
constexpr const char* ending_answer = "ending\n";

// The socket's address; a path too long for one goes through the folder's descriptor.
struct SocketAddress {
    sockaddr_un address{};
    support::UniqueFd folder;
};

SocketAddress socket_address(const fs::path& data_folder) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    std::string path = (data_folder / socket_name).string();
    if (path.size() >= sizeof result.address.sun_path) {
        result.folder =
            support::UniqueFd(::open(data_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        path = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + socket_name;
    }
    std::strncpy(result.address.sun_path, path.c_str(), sizeof result.address.sun_path - 1);
    return result;
}

// What the second start tells the running program: the launcher's startup id (X11)
// and activation token (Wayland), with which the window may take the focus.
std::string activation_request() {
    auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    return support::to_compact(
               support::Json{{"startup_id", variable("DESKTOP_STARTUP_ID")},
                             {"activation_token", variable("XDG_ACTIVATION_TOKEN")}}) +
           "\n";
}

enum class Asked {
    shown,       // the running program's main window is in front
    not_taken,   // nothing took the request, or the program is ending: ask again
    unanswered,  // the program took the request and said nothing for the whole wait, or
                 // its queue of starts waiting to be taken is full
};

// Waits until `fd` is ready for `events` or the deadline passes: whether it is.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, events, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Hands the request to the program listening at `address`. Nothing here blocks: a
// program that is stopped takes no connection, and once its queue is full a blocking
// connect would wait for as long as it stays stopped.
Asked ask_running_program(const SocketAddress& address, const std::string& request) {
    support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Asked::not_taken;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address),
                  sizeof address.address) != 0) {
        // The listening program's queue is full: it has not taken the starts before.
        if (errno == EAGAIN) return Asked::unanswered;
        if (errno != EINPROGRESS) return Asked::not_taken;
        int failure = 0;
        socklen_t size = sizeof failure;
        if (!wait_for(fd.get(), POLLOUT, deadline)) return Asked::unanswered;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0)
            return Asked::not_taken;
    }
    // A request is far smaller than a socket's buffer: sent at once, or the program
    // does not read.
    ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Asked::unanswered;
    if (sent != static_cast<ssize_t>(request.size())) return Asked::not_taken;
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Asked::unanswered;
        pollfd watched{fd.get(), POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return Asked::unanswered;
        if (ready < 0) return Asked::not_taken;
        char buffer[64];
        ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Asked::not_taken;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer == shown_answer ? Asked::shown : Asked::not_taken;
}

// The same file as the lock at `path`: a descriptor named in the environment that is
// something else is not taken for it.
bool is_lock_file(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The time of the user's action in a startup id ("…_TIME<number>"), else 0.
guint32 startup_time(const std::string& startup_id) {
    auto at = startup_id.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    char* end = nullptr;
    unsigned long value = std::strtoul(startup_id.c_str() + at + 5, &end, 10);
    if (end == startup_id.c_str() + at + 5 || *end != '\0') return GDK_CURRENT_TIME;
    return static_cast<guint32>(value);
}

std::string printable_member(const support::Json& json, const char* name) {
    const std::string* text = support::string_member(json, name);
    if (!text) return {};
    // Ids are printable ASCII; anything else is not handed to the display server.
    for (char c : *text)
        if (c <= ' ' || c > '~') return {};
    return *text;
}

// Brings the main window to the front as GtkApplication does for a remote activation:
// the launcher's startup id (or activation token) goes to the display, which then ends
// the launch feedback, and the window is presented with the time of the user's action.
bool present_main_window(GtkHost& host, const std::string& startup_id,
                         const std::string& activation_token) {
    ShellWindow* main = host.find_window(main_window_label);
    if (!main) return false;
    GtkWidget* widget = GTK_WIDGET(main->window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    guint32 time = GDK_CURRENT_TIME;
    bool launched = false;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        if (!startup_id.empty()) {
            gdk_x11_display_set_startup_notification_id(display, startup_id.c_str());
            launched = true;
        }
        time = startup_time(startup_id);
        // Started without a launcher's time (from a terminal, a script): the start is
        // the user's action, so it counts from now.
        GdkWindow* surface = gtk_widget_get_window(widget);
        if (time == GDK_CURRENT_TIME && surface) time = gdk_x11_get_server_time(surface);
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display) && !activation_token.empty()) {
        gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
        launched = true;
    }
#endif
    (void)activation_token;
    gtk_window_present_with_time(main->window, time);
    if (launched) gdk_notify_startup_complete();
    return true;
}

// Not an error number: the lock file is a FIFO, a socket or a device.
constexpr int not_regular = -1;

// The lock cannot be taken (`error`): a program that runs already and answers gets
// this start; otherwise the writer is told why nothing starts. Never returns.
[[noreturn]] void refuse_unguarded(const fs::path& data_folder, const fs::path& lock_path,
                                   int error, bool ask) {
    if (ask) {
        Asked asked = ask_running_program(socket_address(data_folder), activation_request());
        if (asked == Asked::shown) std::exit(0);
        if (asked == Asked::unanswered) fatal_shown(not_answering_text, not_answering_advice);
    }
    // What is in the way, in the writer's words where the system's are obscure.
    const std::string reason = error == ELOOP         ? "it is a link"
                               : error == EISDIR      ? "it is a folder"
                               : error == not_regular ? "it is not a regular file"
                                                      : support::system_error_text(error);
    const std::string message = std::string(lock_unusable_start) + "'" +
                                support::lossy_utf8(lock_path.native()) + "' (" + reason + ")" +
                                lock_unusable_end;
    fatal_shown(message, lock_unusable_advice);
}

}  // namespace

struct InstanceGuard::State {
    struct Connection {
        support::UniqueFd fd;
        std::string received;
        guint watch = 0;
        guint timeout = 0;
    };

    fs::path folder;
    support::UniqueFd lock;
    bool handed_over = false;
    // An update started this program without handing it the lock: it takes the lock
    // once the old program lets it go.
    bool lock_pending = false;
    GtkHost* host = nullptr;
    std::function<void()> sole;
    support::UniqueFd listening;
    // In a program an update started: the old program, as the updater named it.
    std::optional<support::UniqueFd> old_program;
    support::UniqueFd parent;
    guint accept_watch = 0;
    guint wait_source = 0;
    std::list<Connection> connections;

    ~State() {
        for (auto& connection : connections) drop_sources(connection);
        if (accept_watch) g_source_remove(accept_watch);
        if (wait_source) g_source_remove(wait_source);
    }

    static void drop_sources(Connection& connection) {
        if (connection.watch) g_source_remove(std::exchange(connection.watch, 0));
        if (connection.timeout) g_source_remove(std::exchange(connection.timeout, 0));
    }

    void close(std::list<Connection>::iterator it) {
        drop_sources(*it);
        connections.erase(it);
    }

    std::list<Connection>::iterator find(int fd) {
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it->fd.get() == fd) return it;
        return connections.end();
    }

    // The only program on the folder now: the socket is this program's.
    void become_sole() {
        if (wait_source) g_source_remove(std::exchange(wait_source, 0));
        listen();
        if (sole) std::exchange(sole, nullptr)();
    }

    void listen() {
        SocketAddress address = socket_address(folder);
        // A socket left by a program that ended is in the way of a new one.
        ::unlink((folder / socket_name).c_str());
        support::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return;
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.address),
                   sizeof address.address) != 0 ||
            ::listen(fd.get(), 8) != 0)
            return;
        ::chmod((folder / socket_name).c_str(), 0600);
        listening = std::move(fd);
        accept_watch = g_unix_fd_add(
            listening.get(), G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                static_cast<State*>(data)->accept_all();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    void accept_all() {
        for (;;) {
            support::UniqueFd fd(
                ::accept4(listening.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid()) return;
            // Only this user's own starts are answered.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::getuid())
                continue;
            Connection& connection = connections.emplace_back();
            connection.fd = std::move(fd);
            connection.watch = g_unix_fd_add(
                connection.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                [](gint fd, GIOCondition, gpointer data) -> gboolean {
                    auto* state = static_cast<State*>(data);
                    auto it = state->find(fd);
                    if (it == state->connections.end()) return G_SOURCE_REMOVE;
                    return state->read_request(it) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                },
                this);
            // A start that connects and says nothing is not waited for.
            struct Timeout {
                State* state;
                int fd;
            };
            connection.timeout = g_timeout_add_seconds_full(
                G_PRIORITY_DEFAULT, 5,
                [](gpointer data) -> gboolean {
                    auto* timeout = static_cast<Timeout*>(data);
                    auto it = timeout->state->find(timeout->fd);
                    if (it != timeout->state->connections.end()) {
                        it->timeout = 0;
                        timeout->state->close(it);
                    }
                    return G_SOURCE_REMOVE;
                },
                new Timeout{this, connection.fd.get()},
                [](gpointer data) { delete static_cast<Timeout*>(data); });
        }
    }

    // Reads what arrived; answers whether the connection waits for more (otherwise it
    // is closed, its sources with it).
    bool read_request(std::list<Connection>::iterator it) {
        char buffer[512];
        ssize_t got = ::recv(it->fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (got <= 0) {
            close(it);
            return false;
        }
        it->received.append(buffer, static_cast<std::size_t>(got));
        auto end = it->received.find('\n');
        if (end == std::string::npos) {
            if (it->received.size() <= request_limit) return true;
            close(it);
            return false;
        }
        // A start that gave up waiting (while this program was stopped, say) and ended
        // left its request in the queue: nobody waits for that window any more.
        pollfd peer{it->fd.get(), POLLRDHUP, 0};
        if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP))) {
            close(it);
            return false;
        }
        auto request = support::parse_json(std::string_view(it->received).substr(0, end));
        support::Json json = request ? *request : support::Json();
        bool shown = host && present_main_window(*host, printable_member(json, "startup_id"),
                                                 printable_member(json, "activation_token"));
        const char* answer = shown ? shown_answer : ending_answer;
        ::send(it->fd.get(), answer, std::strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(it);
        return false;
    }
};

InstanceGuard::InstanceGuard() = default;
InstanceGuard::~InstanceGuard() = default;
InstanceGuard::InstanceGuard(InstanceGuard&&) noexcept = default;
InstanceGuard& InstanceGuard::operator=(InstanceGuard&&) noexcept = default;

int InstanceGuard::lock() const {
    return state_ && state_->lock.valid() && !state_->lock_pending ? state_->lock.get() : -1;
}

InstanceGuard InstanceGuard::claim(const fs::path& data_folder, bool handed_over) {
    InstanceGuard guard;
    std::error_code error;
    fs::create_directories(data_folder, error);
    fs::path lock_path = data_folder / lock_name;
    int inherited = update::take_instance_lock_fd();
    if (inherited >= 0 && !is_lock_file(inherited, lock_path)) inherited = -1;
    // O_NONBLOCK: a FIFO in its place would hold the start up; it is refused below.
    support::UniqueFd lock(
        inherited >= 0 ? inherited
                       : ::open(lock_path.c_str(),
                                O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    // A folder or a link in its place: another program may still hold the data folder.
    if (!lock.valid()) refuse_unguarded(data_folder, lock_path, errno, !handed_over);
    struct stat lock_status {};
    if (::fstat(lock.get(), &lock_status) != 0)
        refuse_unguarded(data_folder, lock_path, errno, !handed_over);
    if (!S_ISREG(lock_status.st_mode))
        refuse_unguarded(data_folder, lock_path, not_regular, !handed_over);
    guard.state_ = std::make_unique<State>();
    State& state = *guard.state_;
    state.folder = data_folder;
    state.handed_over = handed_over;
    // Taken before any helper process starts, so that none inherits it.
    if (handed_over) state.old_program = update::take_old_program();
    state.lock = std::move(lock);
    if (inherited >= 0) return guard;
    if (handed_over) {
        // Started by an old program that kept the lock to itself: it runs until the old
        // one ends, and then takes the lock.
        state.lock_pending = ::flock(state.lock.get(), LOCK_EX | LOCK_NB) != 0;
        if (state.lock_pending && errno != EWOULDBLOCK)
            refuse_unguarded(data_folder, lock_path, errno, false);
        return guard;
    }
    SocketAddress address = socket_address(data_folder);
    std::string request = activation_request();
    auto deadline = std::chrono::steady_clock::now() + ask_for;
    for (;;) {
        if (::flock(state.lock.get(), LOCK_EX | LOCK_NB) == 0) return guard;
        // A file system without locks guards nothing: no second program may start
        // unseen on it.
        if (errno != EWOULDBLOCK) refuse_unguarded(data_folder, lock_path, errno, true);
        Asked asked = ask_running_program(address, request);
        if (asked == Asked::shown) std::exit(0);
        // Started from a launcher, the writer reads no standard error.
        if (asked == Asked::unanswered || std::chrono::steady_clock::now() > deadline)
            fatal_shown(not_answering_text, not_answering_advice);
        std::this_thread::sleep_for(ask_again);
    }
}

void InstanceGuard::serve(GtkHost& host, std::function<void()> sole) {
    if (!state_) {
        if (sole) sole();
        return;
    }
    State& state = *state_;
    state.host = &host;
    state.sole = std::move(sole);
    if (state.lock_pending) {
        state.wait_source = g_timeout_add(
            250,
            [](gpointer data) -> gboolean {
                auto* state = static_cast<State*>(data);
                if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) return G_SOURCE_CONTINUE;
                state->lock_pending = false;
                state->wait_source = 0;
                state->become_sole();
                return G_SOURCE_REMOVE;
            },
            &state);
        return;
    }
    if (state.handed_over) {
        // The old program answers later starts until it ends. It may have ended before
        // this program got here, when this one's parent is another process: the old
        // program is the one the updater named. An old version that names none is this
        // one's parent, if that is still running.
        if (state.old_program) {
            state.parent = std::move(*state.old_program);
        } else {
            pid_t parent = ::getppid();
            state.parent =
                support::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, parent, 0)));
            if (::getppid() != parent) state.parent.reset();
        }
        if (state.parent.valid()) {
            state.wait_source = g_unix_fd_add(
                state.parent.get(), G_IO_IN,
                [](gint, GIOCondition, gpointer data) -> gboolean {
                    auto* state = static_cast<State*>(data);
                    state->wait_source = 0;
                    state->become_sole();
                    return G_SOURCE_REMOVE;
                },
                &state);
            return;
        }
    }
    state.become_sole();
}

}  // namespace quenfall::shell
