#include "shell/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace quenfall::shell {

namespace {

constexpr const char* cpu_rendering_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Asking costs a driver load (tens of milliseconds); a machine that takes longer
// keeps WebKit's default rather than hold up the start.
constexpr int answer_wait_ms = 2000;
constexpr std::size_t longest_answer = 256;

// Set once, before WebKit starts and before any other thread runs.
bool software_rasteriser = false;

void choose_cpu() {
    setenv(cpu_rendering_variable, "1", 0);
    software_rasteriser = true;
}

using GetString = const unsigned char* (*)(unsigned int);
constexpr unsigned int gl_renderer = 0x1F01;

// The renderer of a GLES context on the display WebKit's web processes draw with when
// they have no window: Mesa's surfaceless platform (the render node's driver, or a
// software rasteriser without one), else the default display. Empty when unknown.
std::string ask_renderer() {
    EGLDisplay display = EGL_NO_DISPLAY;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client && std::strstr(client, "EGL_MESA_platform_surfaceless"))
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return {};
    std::string renderer;
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // Mesa's surfaceless platform offers no configs; a context needs none there.
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    bool configless = extensions && std::strstr(extensions, "EGL_KHR_no_config_context");
    if (eglBindAPI(EGL_OPENGL_ES_API) &&
        ((eglChooseConfig(display, wanted, &config, 1, &found) && found > 0) || configless)) {
        if (found == 0) config = EGL_NO_CONFIG_KHR;
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version);
        if (context != EGL_NO_CONTEXT) {
            auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
            if (get_string && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                if (const unsigned char* name = get_string(gl_renderer))
                    renderer = reinterpret_cast<const char*>(name);
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    return renderer.substr(0, longest_answer);
}

void end_probe(RendererProbe probe) {
    if (probe.answer >= 0) close(probe.answer);
    if (probe.pid <= 0) return;
    kill(probe.pid, SIGKILL);
    while (waitpid(probe.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string read_answer(int fd) {
    std::string text;
    std::array<char, longest_answer> buffer{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
    while (text.size() < longest_answer) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return {};
        ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// Whether the answer is known without asking: Mesa told to render in software, or a
// machine with no GPU device node at all (no DRM render node, no NVIDIA device), where
// only a software rasteriser can draw.
bool software_for_certain() {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && std::strcmp(forced, "0") != 0 && std::strcmp(forced, "false") != 0)
        return true;
    std::error_code error;
    if (std::filesystem::exists("/dev/nvidiactl", error)) return false;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD")) return false;
    return true;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

RendererProbe start_renderer_probe() {
    if (std::getenv(cpu_rendering_variable)) return {};
    if (software_for_certain()) {
        choose_cpu();
        return {};
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return {};
    }
    if (pid == 0) {
        close(ends[0]);
        // The driver's own complaints are not the program's to show.
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        std::string renderer = ask_renderer();
        ssize_t written = write(ends[1], renderer.data(), renderer.size());
        (void)written;
        _exit(0);
    }
    close(ends[1]);
    return {pid, ends[0]};
}

void choose_rendering(RendererProbe probe) {
    if (probe.pid <= 0) return;
    std::string renderer = read_answer(probe.answer);
    end_probe(probe);
    if (is_software_renderer(renderer)) choose_cpu();
}

bool pages_draw_without_compositing() { return software_rasteriser; }

}  // namespace quenfall::shell
