// How WebKit's Skia draws pages. Its GPU path on a software rasteriser (Mesa's llvmpipe,
// softpipe or swrast) crashed in long writing sessions and took more memory, so there
// Skia renders on the CPU and pages are drawn without WebKit's GL compositor, whose
// layers cost the page's process about 50 MiB more; a real GPU keeps the GPU path and
// the compositor. The renderer is asked for in a child process, so the program itself
// never loads a GL driver for the question (Mesa's software rasteriser alone takes
// about 250 ms to answer here).
#pragma once

#include <sys/types.h>

#include <string_view>

namespace quenfall::shell {

// The question on its way: the child's pid and the read end of its answer.
struct RendererProbe {
    pid_t pid = -1;
    int answer = -1;
};

// Starts asking for the GL renderer; called before the program starts any thread. A
// choice the user made (WEBKIT_SKIA_ENABLE_CPU_RENDERING set) is never asked about, and
// a machine without a GPU device chooses the CPU at once.
RendererProbe start_renderer_probe();

// Waits for the answer (briefly) and, for a software renderer, sets
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1; called before WebKit starts. No answer keeps
// WebKit's own default.
void choose_rendering(RendererProbe probe);

// Whether the program found a software rasteriser and chose to draw its pages without
// GL compositing; false when the user chose the rendering or a GPU draws.
bool pages_draw_without_compositing();

// Whether a GL_RENDERER string names one of Mesa's software rasterisers.
bool is_software_renderer(std::string_view renderer);

}  // namespace quenfall::shell
