// The updater facility of the main window's pages: "plugin:updater|check" asks the
// release server for a newer release, "…|download" fetches and checks its package
// (reporting progress as "quenfall://update-download" events to the calling
// window), "…|install" unpacks it into the versioned application folder, starts
// the new program and ends this one once the new one works. "…|started" is the main
// page saying that its workspace has started, which a program an update started
// reports to the one it replaces.
#pragma once

#include "shell/facilities.hpp"

namespace quenfall::shell {

class GtkHost;

// The event carrying download progress: {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} or {event: "Finished"}.
inline constexpr const char* update_download_event = "quenfall://update-download";

Facility updater_facility(GtkHost& host);

}  // namespace quenfall::shell
