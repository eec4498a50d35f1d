#include "shell/spelling.hpp"

#include <enchant.h>

#include <string>
#include <vector>

#include "support/spelling_languages.hpp"

namespace quenfall::shell {

namespace {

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

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> locale_names;
    for (const gchar* const* name = g_get_language_names(); *name; ++name)
        locale_names.emplace_back(*name);
    std::vector<std::string> languages =
        support::spelling_languages(locale_names, available_dictionaries());
    std::vector<const gchar*> list;
    for (const std::string& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace quenfall::shell
