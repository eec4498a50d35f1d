/*
 * Holds two table-style tests: one for which sign-in addresses are accepted, one for the config a
 * thread is given. The first feeds each JSON value to check_sign_in_url and compares either the
 * returned address or the error text. The second compares thread_config's result with a fixed set
 * of overrides, extended by one entry for each server or plugin that the given config names. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "codex/connection.hpp"
#include "codex/sign_in.hpp"

namespace quenfall {
namespace {

using support::Json;

TEST(SignInAddress, OnlyHttpsOnTheSignInHostsIsOpenedAsSent) {
    // The expected texts come from the codex constants, so rewording a message needs no change
    // here. An empty string in a row's second place means the address must be accepted.
    const std::string unexpected = codex::unexpected_sign_in_text;
    const std::string invalid = codex::invalid_sign_in_url_text;
    // An address that does not parse as a URL is invalid; one that parses and is
    // refused is unexpected, also when only the stricter reading refuses it.
    const std::vector<std::pair<Json, std::string>> cases = {
        {"https://auth.openai.com/oauth/authorize?client_id=x&state=y", ""},
        {"https://chatgpt.com/auth/login", ""},
        {"https://auth0.openai.com:8443/u/login?x=1#top", ""},
        {"HTTPS://Auth.OpenAI.com/path", ""},
        {"https://auth.openai.com:/path", ""},
        {"http://auth.openai.com/oauth", unexpected},
        {"https://evil.example/oauth", unexpected},
        {"https://login.chatgpt.com/", unexpected},
        {"https://auth.openai.com.evil.example/", unexpected},
        {"https://chatgpt.com./", unexpected},
        {"https://[::1]/", unexpected},
        {"https://127.0.0.1/", unexpected},
        {"mailto:someone@chatgpt.com", unexpected},
        {"javascript://chatgpt.com/%0aalert(1)", unexpected},
        // Parsed, but a browser could read them otherwise than they are written.
        {"https://evil.example\\@chatgpt.com/", unexpected},
        {"https://evil.example\\.chatgpt.com/", unexpected},
        {"https://chatgpt.com@evil.example/", unexpected},
        {"https://user:pw@chatgpt.com/", unexpected},
        {"https://chat\tgpt.com/", unexpected},
        {" https://chatgpt.com/", unexpected},
        {"https://chatgpt.com/\nx", unexpected},
        {"https:chatgpt.com", unexpected},
        {"https:///chatgpt.com/", unexpected},
        {"https://chat%67pt.com/", unexpected},
        {"https://CHATGPT\u3002com/", unexpected},
        // Not URLs at all.
        {"chatgpt.com/login", invalid},
        {"not an address", invalid},
        {"https://", invalid},
        {"https://:443/", invalid},
        {"https://user@/", invalid},
        {"https://chatgpt.com:99999/", invalid},
        {"https://chatgpt.com:44x/", invalid},
        {"https://chat gpt.com/", invalid},
        {"https://chat<gpt.com/", invalid},
        {"https://chat%25gpt.com/", invalid},
        {"https://1.2.3.999/", invalid},
        {"https://xn--a.com/", invalid},
        {"https://[::1/", invalid},
        {"1https://chatgpt.com/", invalid},
        {"", invalid},
        {nullptr, codex::no_sign_in_url_text},
        {42, codex::no_sign_in_url_text},
    };
    for (const auto& [url, refusal] : cases) {
        auto checked = codex::check_sign_in_url(url);
        // The ASSERT forms leave the test at the first wrong row, so neither the value nor the
        // error is read from a result that holds the other one.
        if (refusal.empty()) {
            ASSERT_TRUE(checked) << url << ": " << checked.error();
            EXPECT_EQ(*checked, url.get<std::string>());
        } else {
            ASSERT_FALSE(checked) << url;
            // The exact text matters, as it tells the kinds of refusal apart: null and 42 are not
            // strings and get their own text, while "" is a string and counts as invalid.
            EXPECT_EQ(checked.error(), refusal) << url;
        }
    }
}

TEST(ThreadConfig, TurnsOffToolsAndEveryNamedServerAndPlugin) {
    const Json fixed = Json::parse(R"({
        "features.shell_tool": false, "features.unified_exec": false,
        "features.apply_patch_freeform": false, "features.apps": false,
        "features.js_repl": false, "features.multi_agent": false,
        "web_search": "disabled", "project_doc_max_bytes": 0})");
    // Configs that name no server or plugin, or hold the wrong JSON type there, must give just the
    // fixed settings, without even an empty "mcp_servers" or "plugins" key.
    for (const char* config : {"null", "[1]", "{}", R"({"mcp_servers": {}, "plugins": [1, 2]})",
                               R"({"mcp_servers": 5})"})
        EXPECT_EQ(support::canonical(codex::thread_config(Json::parse(config))),
                  support::canonical(fixed))
            << config;

    // Starts from a copy because the fixed settings must stay in place beside the added entries.
    Json expected = fixed;
    // Nested, because Codex splits dotted keys and "team.docs" would name another server.
    expected["mcp_servers"] =
        Json::parse(R"({"a": {"enabled": false}, "team.docs": {"enabled": false}})");
    expected["plugins"] = Json::parse(R"({"p@market": {"enabled": false}})");
    // Only names are taken from the given config: "command", "url" and "model" must not appear in
    // the result, and p@market comes out disabled although it was enabled.
    EXPECT_EQ(support::canonical(codex::thread_config(Json::parse(R"({
        "mcp_servers": {"a": {"command": "x"}, "team.docs": {"url": "y"}},
        "plugins": {"p@market": {"enabled": true}}, "model": "m"})"))),
              support::canonical(expected));
}

}  // namespace
}  // namespace quenfall
