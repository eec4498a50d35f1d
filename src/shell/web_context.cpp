#include "shell/web_context.hpp"

#include <unistd.h>

#include <algorithm>

#include "shell/scheme.hpp"
#include "shell/spelling.hpp"

namespace quenfall::shell {

namespace {

// WebKit's page process counts itself under critical memory pressure past half of its memory
// limit (by default the machine's memory, at most 3 GB), and then gives memory back to the
// system at every check, in the page's own thread: with a long RTF reference (several GB in
// the page) that held the page for seconds, at times tens of seconds. The limit is the
// machine's memory instead; the pressure thresholds stay WebKit's own.
WebKitMemoryPressureSettings* memory_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        const unsigned long long megabytes = static_cast<unsigned long long>(pages) *
                                             static_cast<unsigned long long>(page_size) /
                                             (1024ULL * 1024ULL);
        webkit_memory_pressure_settings_set_memory_limit(
            settings, static_cast<guint>(std::min<unsigned long long>(megabytes, G_MAXUINT)));
    }
    return settings;
}

}  // namespace

WebKitWebContext* make_web_context(const Context& context) {
    WebKitWebsiteDataManager* data = nullptr;
    if (context.website_data_dir) {
        std::string base = context.website_data_dir->string();
        std::string cache =
            context.website_cache_dir ? context.website_cache_dir->string() : base + "/cache";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitMemoryPressureSettings* memory = memory_settings();
    auto* web = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                data, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    // Pages are local and small; memory matters more than a large cache.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(web, context.content_security_policy);
    enable_spell_checking(web);
    return web;
}

}  // namespace quenfall::shell
