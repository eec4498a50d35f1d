#include "shell/web_context.hpp"

#include "shell/scheme.hpp"
#include "shell/spelling.hpp"

namespace quenfall::shell {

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
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Pages are local and small; memory matters more than a large cache.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(web, context.content_security_policy);
    enable_spell_checking(web);
    return web;
}

}  // namespace quenfall::shell
