// HTTPS transfers for the updater with libcurl: a small answer kept in memory, or
// a package streamed into a file with progress. Blocking; run on a worker thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenfall::shell {

struct TransferOptions {
    std::chrono::milliseconds timeout{20000};
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> authority_file;
};

// Called with the announced size once the body starts (none when not announced),
// then with the length of each chunk received.
struct TransferProgress {
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<void(std::uint64_t)> received;
};

std::expected<std::string, std::string> fetch_text(const std::string& url,
                                                   const TransferOptions& options,
                                                   std::size_t limit);

std::expected<void, std::string> fetch_to_file(const std::string& url,
                                               const TransferOptions& options, int fd,
                                               std::uint64_t limit,
                                               const TransferProgress& progress);

}  // namespace quenfall::shell
