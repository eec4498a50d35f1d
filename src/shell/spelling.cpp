#include "shell/spelling.hpp"

#include <enchant.h>

#include <future>
#include <string>
#include <vector>

#include "support/spelling_languages.hpp"

namespace quenfall::shell {

namespace {

// Spell checking starts by itself this long after preparing, should the main page
// never ask (its start-up failed before it could).
constexpr guint start_anyway_seconds = 15;

// The language tags of the dictionaries Enchant can load (any of its back ends).
std::vector<std::string> available_dictionaries() {
    std::vector<std::string> tags;
    EnchantBroker* broker = enchant_broker_init();
    if (!broker) return tags;
    enchant_broker_list_dicts(
        broker,
        [](const char* tag, const char*, const char*, const char*, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
        },
        &tags);
    enchant_broker_free(broker);
    return tags;
}

// Main thread only.
struct Pending {
    WebKitWebContext* context = nullptr;  // a reference of its own until started
    std::future<std::vector<std::string>> dictionaries;
    bool started = false;
};

Pending& pending() {
    static Pending state;
    return state;
}

}  // namespace

void prepare_spell_checking(WebKitWebContext* context) {
    Pending& state = pending();
    if (state.context || state.started) return;
    state.context = WEBKIT_WEB_CONTEXT(g_object_ref(context));
    // Loading Enchant's back ends takes a few hundred milliseconds; the main thread
    // builds the window meanwhile.
    state.dictionaries = std::async(std::launch::async, available_dictionaries);
    g_timeout_add_seconds(start_anyway_seconds, [](gpointer) -> gboolean {
        start_spell_checking();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

void start_spell_checking() {
    Pending& state = pending();
    if (state.started || !state.context) return;
    state.started = true;
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name)
        locale_names.emplace_back(*name);
    std::vector<std::string> languages =
        support::spelling_languages(locale_names, state.dictionaries.get());
    std::vector<const gchar*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(state.context, list.data());
    webkit_web_context_set_spell_checking_enabled(state.context, TRUE);
    g_object_unref(state.context);
    state.context = nullptr;
}

Facility spelling_facility() {
    return {"spelling", [](PluginCall& call) {
                if (call.command != "start") return call.responder.reject(not_provided_text(call.name));
                start_spell_checking();
                call.responder.resolve(nullptr);
            }};
}

}  // namespace quenfall::shell
