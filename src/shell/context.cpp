/*
 * Gathers what the web views need at start-up into one Context: the configuration, the script
 * hashes and policy derived from it, and the storage folders. build_context does the work and
 * returns an error string when the start page is missing. build_context_on_thread runs it through
 * build_on_thread and joins, so the job record can live on the caller's stack and the result needs
 * no lock.
 */
#include "shell/context.hpp"

#include <glib.h>
#include <pthread.h>

#include <exception>

#include "app/project_state.hpp"
#include "shell/fatal.hpp"
#include "shell/pages.hpp"

namespace quenfall::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextJob {
    std::expected<Context, std::string> result = std::unexpected(std::string());
};

void* build_on_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    pthread_setname_np(pthread_self(), "context");
    // An exception must not leave a pthread start routine, so each one becomes the error text that
    // the joining thread reports.
    try {
        job->result = build_context();
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string(e.what()));
    } catch (...) {
        job->result = std::unexpected(std::string("unknown failure"));
    }
    return nullptr;
}

}  // namespace

std::expected<Context, std::string> build_context() {
    register_embedded_resources();
    GBytes* index = lookup_page("/index.html");
    if (!index) return std::unexpected(std::string("The embedded pages have no index.html."));
    Context context;
    context.config = default_configuration();
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(index, &size));
    // The hashes go into the configuration before the policy is built from it, and the view of the
    // page's bytes is used up before the unref.
    context.config.script_hashes = inline_script_hashes(std::string_view(data, size));
    g_bytes_unref(index);
    context.content_security_policy = content_security_policy(context.config);
    if (auto dir = application_data_dir()) context.website_data_dir = *dir / "webview";
    // Only an absolute path is taken; otherwise website_cache_dir stays unset.
    if (const char* cache = g_get_user_cache_dir(); cache && *cache == '/')
        context.website_cache_dir = fs::path(cache) / bundle_identifier;
    return context;
}

Context build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result)
        fatal("Quenfall: the application context failed during creation: " + job.result.error());
    return std::move(*job.result);
}

}  // namespace quenfall::shell
