// Large command answers, handed to the page by a one-time address instead of
// through the script-message reply: the reply carries only a token, and the page
// fetches app://localhost/.answer/<token> once. Carrying 20 MB as one string through
// script evaluation costs seconds in WebKitGTK; a fetched body does not.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenfall::shell {

// The path prefix of one-time answer addresses on app://localhost.
inline constexpr std::string_view answer_path_prefix = "/.answer/";

// Answers at least this large (in bytes of their body) travel by address.
inline constexpr std::size_t large_answer_bytes = 64 * 1024;

// Kept answers, main thread only. A token is 256 random bits, valid for one fetch
// by the web view that made the call, for at most `lifetime_us`.
class LargeAnswers {
  public:
    struct Unref {
        void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
    };
    struct Body {
        // The answer's own buffer, taken over when kept: WebKit reads it in place.
        std::unique_ptr<GBytes, Unref> bytes;
        const char* content_type;
    };

    // The token under which `body` waits for `view`, its buffer moved in; none when
    // no random token could be made (`body` is then left as it was, to go inline).
    std::optional<std::string> keep(WebKitWebView* view, std::string&& body,
                                    const char* content_type);
    std::optional<std::string> keep(WebKitWebView* view, std::vector<std::uint8_t>&& body,
                                    const char* content_type);
    // The body for `token` when `view` is the one it was kept for; it is gone
    // afterwards. Unknown, expired or foreign tokens give none.
    std::optional<Body> take(std::string_view token, WebKitWebView* view);
    // Forgets every answer of a view whose page is gone or reloading.
    void drop_view(WebKitWebView* view);
    void clear() { kept_.clear(); }
    std::size_t size() const { return kept_.size(); }

    static constexpr std::int64_t lifetime_us = 60'000'000;

  private:
    struct Kept {
        WebKitWebView* view;
        std::int64_t expires;
        Body body;
    };
    void forget_expired();
    template <class Container>
    std::optional<std::string> keep_owned(WebKitWebView* view, Container&& body,
                                          const char* content_type);
    std::unordered_map<std::string, Kept> kept_;
};

LargeAnswers& large_answers();

}  // namespace quenfall::shell
