/*
 * Runs one blocking libcurl download and hands the body to a sink, either a string or a file
 * descriptor. Both public functions fill a Sink and call transfer, which sets up the request;
 * write_body then takes the chunks as they arrive, counts them against the limit and reports
 * progress. The Sink also carries the reason for a stop back to transfer, which turns it into the
 * error text. When a call fails, the descriptor's file may already hold part of the body.
 */
#include "shell/updater_transfer.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <mutex>

namespace quenfall::shell {

namespace {

// With text set the body goes into the string, otherwise to fd, which stays open for the caller to
// close.
struct Sink {
    std::string* text = nullptr;
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t total = 0;
    bool too_large = false;
    bool write_failed = false;
    bool announced = false;
    CURL* curl = nullptr;
    const TransferProgress* progress = nullptr;
};

// libcurl ends the transfer when the callback returns another count than it was given, so
// returning 0 refuses a chunk. It runs on the thread that called transfer, and so do the progress
// functions.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    size_t length = size * count;
    if (sink.progress && !sink.announced) {
        sink.announced = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (sink.progress->started)
            sink.progress->started(announced >= 0 ? std::optional<std::uint64_t>(announced)
                                                  : std::nullopt);
    }
    // Counted before anything is stored: with a limit of 10 and 8 bytes taken, a chunk of 4 makes
    // 12 and none of it is kept. A body of exactly the limit passes.
    sink.total += length;
    if (sink.total > sink.limit) {
        sink.too_large = true;
        return 0;
    }
    if (sink.text) {
        sink.text->append(data, length);
    } else {
        // write may take only part of the chunk or be interrupted by a signal, so it goes on from
        // where it stopped.
        for (size_t written = 0; written < length;) {
            ssize_t n = ::write(sink.fd, data + written, length - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                sink.write_failed = true;
                return 0;
            }
            written += static_cast<size_t>(n);
        }
    }
    if (sink.progress && sink.progress->received) sink.progress->received(length);
    return length;
}

std::expected<void, std::string> transfer(const std::string& url, const TransferOptions& options,
                                          Sink& sink) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!url.starts_with("https://"))
        return std::unexpected(std::string("Updates are fetched only over HTTPS."));

    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(std::string("The update transfer could not start."));
    sink.curl = curl;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : options.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // HTTPS only, redirects included, with the peer and its name checked.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.authority_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.authority_file->c_str());
    // Keeps libcurl from using signals for its timeouts, which would not suit a worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The limit covers the whole transfer, body included, so a large package needs a longer
    // timeout than a small answer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quenfall/" QUENFALL_VERSION);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);

    // The sink's flags come first because libcurl reports both stops as the same write error,
    // which would otherwise read as an unreachable server.
    if (sink.too_large) return std::unexpected(std::string("The update server sent too much data."));
    if (sink.write_failed) return std::unexpected(std::string("Unable to save the update's package."));
    if (code == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(std::string("The update server did not answer in time."));
    if (code != CURLE_OK)
        return std::unexpected("The update server could not be reached (" +
                               std::string(curl_easy_strerror(code)) + ").");
    if (status != 200)
        return std::unexpected("The update server answered with status " + std::to_string(status) +
                               ".");
    // An empty body may bring no chunk, so the start is announced here with size 0 and the caller
    // still sees one.
    if (sink.progress && !sink.announced && sink.progress->started)
        sink.progress->started(std::uint64_t{0});
    return {};
}

}  // namespace

std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                   const TransferOptions& options,
                                                   std::size_t limit) {
    std::string text;
    Sink sink;
    sink.text = &text;
    sink.limit = limit;
    auto done = transfer(url, options, sink);
    if (!done) return std::unexpected(done.error());
    return text;
}

std::expected<void, std::string> fetch_to_file(const std::string& url,
                                               const TransferOptions& options, int fd,
                                               std::uint64_t limit,
                                               const TransferProgress& progress) {
    Sink sink;
    sink.fd = fd;
    sink.limit = limit;
    sink.progress = &progress;
    return transfer(url, options, sink);
}

}  // namespace quenfall::shell
