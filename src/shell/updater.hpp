// The updater facility of the main window's pages: "plugin:updater|check" asks the
// release server for a newer release, "…|download" fetches and checks its package
// (reporting progress as "quenfall://update-download" events to the calling
// window), "…|install" unpacks it into the versioned application folder, starts
// the new program and ends this one.
#pragma once

#include "shell/facilities.hpp"

namespace quenfall::shell {

class GtkHost;

// The event carrying download progress: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} or {event: "Finished"}.
inline constexpr const char* update_download_event = "quenfall://update-download";

Facility updater_facility(GtkHost& host);

// Called when the main window's page has loaded in its shown window: a program that
// an update started tells the old one, once, that it can take over.
void report_main_window_shown();

}  // namespace quenfall::shell
