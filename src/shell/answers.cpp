/*
 * Moves a finished answer's buffer to the heap, files it under a random token and gives it out
 * when that token comes back from the same view. Both public ways in meet in one template, so text
 * and bytes go through the same steps. Expired entries are swept on each keep and take instead of
 * by a timer, so an unfetched answer can outlast its lifetime in memory until the next such call.
 */
#include "shell/answers.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <type_traits>

namespace quenfall::shell {

namespace {

std::optional<std::string> random_token() {
    std::array<unsigned char, 32> raw{};
    std::size_t got = 0;
    while (got < raw.size()) {
        // One call may fill only part of the buffer or be interrupted by a signal, so the loop
        // asks again for what is still missing.
        ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(raw.size() * 2);
    for (unsigned char b : raw) {
        // High half first: byte 0xAF becomes "af", so 32 bytes give 64 characters.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// A GBytes over the container's own storage, which it owns from now on.
template <class Container>
GBytes* owned_bytes(Container&& body) {
    // The move comes before data() is read, because a short string keeps its characters inside the
    // object itself and a pointer taken earlier would not follow it.
    auto* kept = new std::remove_cvref_t<Container>(std::move(body));
    return g_bytes_new_with_free_func(kept->data(), kept->size(),
                                      [](gpointer p) { delete static_cast<std::remove_cvref_t<Container>*>(p); },
                                      kept);
}

}  // namespace

template <class Container>
std::optional<std::string> LargeAnswers::keep_owned(WebKitWebView* view, Container&& body,
                                                    const char* content_type) {
    forget_expired();
    // Made before the body is touched, since reply_text still sends the same body inline when this
    // fails.
    auto token = random_token();
    if (!token) return std::nullopt;
    std::unique_ptr<GBytes, Unref> bytes(owned_bytes(std::move(body)));
    kept_.insert_or_assign(*token, Kept{view, g_get_monotonic_time() + lifetime_us,
                                        Body{std::move(bytes), content_type}});
    return token;
}

std::optional<std::string> LargeAnswers::keep(WebKitWebView* view, std::string&& body,
                                              const char* content_type) {
    return keep_owned(view, std::move(body), content_type);
}

std::optional<std::string> LargeAnswers::keep(WebKitWebView* view,
                                              std::vector<std::uint8_t>&& body,
                                              const char* content_type) {
    return keep_owned(view, std::move(body), content_type);
}

std::optional<LargeAnswers::Body> LargeAnswers::take(std::string_view token,
                                                     WebKitWebView* view) {
    forget_expired();
    auto it = kept_.find(std::string(token));
    // Another window's fetch leaves the answer for the window it belongs to.
    if (it == kept_.end() || !view || it->second.view != view) return std::nullopt;
    Body body = std::move(it->second.body);
    kept_.erase(it);
    return body;
}

void LargeAnswers::drop_view(WebKitWebView* view) {
    std::erase_if(kept_, [view](const auto& entry) { return entry.second.view == view; });
}

void LargeAnswers::forget_expired() {
    const std::int64_t now = g_get_monotonic_time();
    std::erase_if(kept_, [now](const auto& entry) { return entry.second.expires <= now; });
}

LargeAnswers& large_answers() {
    static LargeAnswers instance;
    return instance;
}

}  // namespace quenfall::shell
