#include "shell/scheme.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string_view>

#include "shell/answers.hpp"
#include "shell/navigation.hpp"

#include "shell/pages.hpp"

namespace quenfall::shell {

namespace {

struct SchemeData {
    std::string policy;
};

void respond(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
             const std::string& content_type, const std::string& policy,
             bool no_store = false) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    // The content type must be among the headers handed over, or WebKit loses it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The address path of a request to our own host, or empty for any other host.
std::string page_path(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return {};
    std::string path;
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "localhost") {
        path = g_uri_get_path(uri);
        if (path.empty() || path == "/") path = "/index.html";
    }
    g_uri_unref(uri);
    return path;
}

void not_found(WebKitURISchemeRequest* request, const std::string& policy) {
    static constexpr std::string_view missing = "Not found";
    GBytes* body = g_bytes_new_static(missing.data(), missing.size());
    respond(request, body, 404, "Not Found", "text/plain; charset=utf-8", policy);
    g_bytes_unref(body);
}

bool is_token(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A one-time answer address: the body goes once to the view it was kept for; every
// other request gets the same "Not found" as a missing page. Nothing of the path
// but the token is used, so it never names a file.
void serve_answer(WebKitURISchemeRequest* request, std::string_view token,
                  const std::string& policy) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    std::optional<LargeAnswers::Body> body;
    if (is_token(token) && page && is_own_page(page))
        body = large_answers().take(token, view);
    if (!body) {
        not_found(request, policy);
        return;
    }
    respond(request, body->bytes.get(), 200, "OK", body->content_type, policy, true);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const SchemeData*>(data);
    std::string path = page_path(request);
    if (std::string_view(path).starts_with(answer_path_prefix)) {
        serve_answer(request, std::string_view(path).substr(answer_path_prefix.size()),
                     scheme->policy);
        return;
    }
    if (GBytes* body = path.empty() ? nullptr : lookup_page(path)) {
        respond(request, body, 200, "OK", content_type_for(path), scheme->policy);
        g_bytes_unref(body);
        return;
    }
    not_found(request, scheme->policy);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& content_security_policy) {
    auto* data = new SchemeData{content_security_policy};
    webkit_web_context_register_uri_scheme(context, "app", serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    // A secure scheme: the pages' origin counts as trustworthy (storage, crypto).
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "app");
}

}  // namespace quenfall::shell
