#include "codex/channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "codex/progress.hpp"
#include "support/json_access.hpp"
#include "support/system_error.hpp"
#include "support/unicode.hpp"

namespace quenfall::codex {

using support::Json;
using support::find_member;
using support::member_or_null;
using support::text_member;
using Clock = std::chrono::steady_clock;

namespace {

std::string write_error_text(int error_number) {
    if (error_number == EPIPE) return "Codex is no longer running. Connect again to continue.";
    return "Could not write to Codex: " + support::system_error_text(error_number) + ".";
}

void forget_request(CodexConnection& connection, std::uint64_t id) {
    if (auto pending = connection.pending_replies.lock()) (*pending)->erase(id);
}

void refuse_server_request(CodexConnection& connection, const Json& id) {
    Json error = Json::object();
    error["code"] = -32601;
    error["message"] = tools_refused_text;
    Json reply = Json::object();
    reply["error"] = std::move(error);
    reply["id"] = id;
    (void)write_message(connection, reply);
}

void handle_notification(CodexConnection& connection, const Json& message) {
    const std::string method = text_member(message, "method").value_or("");
    const Json& params = member_or_null(message, "params");
    const std::string thread_id = text_member(params, "threadId").value_or("");
    std::optional<std::string> progress_for;
    {
        auto turns = connection.active_turns.lock();
        if (!turns) return;
        auto it = (*turns)->find(thread_id);
        if (it == (*turns)->end()) return;
        ActiveTurn& turn = it->second;
        if (method == "turn/started") {
            turn.turn_id = text_member(member_or_null(params, "turn"), "id");
        } else if (method == "item/completed") {
            const Json& item = member_or_null(params, "item");
            // Commentary comes before the answer; only a final message replaces the text.
            if (text_member(item, "type") == "agentMessage" &&
                text_member(item, "phase") != "commentary")
                turn.final_text = text_member(item, "text").value_or("");
        } else if (method == "turn/completed") {
            const Json& done = member_or_null(params, "turn");
            const std::string status = text_member(done, "status").value_or("failed");
            TurnOutcome outcome;
            if (turn.stopped)
                outcome = std::unexpected(std::string(request_stopped_text));
            else if (status == "completed" && !turn.final_text.empty())
                outcome = turn.final_text;
            else if (status == "interrupted")
                outcome = std::unexpected(std::string(request_stopped_text));
            else
                outcome = std::unexpected(text_member(member_or_null(done, "error"), "message")
                                              .value_or(turn_unfinished_text));
            turn.result_sender.send(std::move(outcome));
            (*turns)->erase(it);
        } else if (method == "item/agentMessage/delta") {
            // The event carries no text, so the deltas inside one interval add
            // nothing to the first one's event, and none is owed afterwards.
            const auto now = Clock::now();
            if (!turn.progress_sent || now - *turn.progress_sent >= progress_interval) {
                turn.progress_sent = now;
                progress_for = turn.request_id;
            }
        }
    }
    // Emitted after the table's lock is released: the main thread takes that lock.
    if (progress_for && connection.progress) connection.progress->writing(*progress_for);
}

void handle_reply(CodexConnection& connection, const Json& message) {
    const Json* id_value = find_member(message, "id");
    if (!id_value) return;
    std::uint64_t id = 0;
    if (id_value->is_number_unsigned())
        id = id_value->get<std::uint64_t>();
    else if (id_value->is_number_integer() && id_value->get<std::int64_t>() >= 0)
        id = static_cast<std::uint64_t>(id_value->get<std::int64_t>());
    else
        return;
    OneShot<ReplyOutcome>::Sender sender;
    {
        auto pending = connection.pending_replies.lock();
        if (!pending) return;
        auto it = (*pending)->find(id);
        if (it == (*pending)->end()) return;
        sender = std::move(it->second);
        (*pending)->erase(it);
    }
    if (const Json* error = find_member(message, "error")) {
        sender.send(std::unexpected(
            ReplyError{text_member(*error, "message").value_or("Codex request failed."), *error}));
    } else {
        sender.send(member_or_null(message, "result"));
    }
}

// Splits the child's output into lines: one carriage return before the line
// feed is dropped, and the last line may lack its line feed.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    enum class Status { line, end, failed, too_long };

    Status next(std::string& line) {
        for (;;) {
            if (const char* feed = static_cast<const char*>(
                    std::memchr(buffer_.data() + start_, '\n', filled_ - start_))) {
                std::size_t length = static_cast<std::size_t>(feed - (buffer_.data() + start_));
                if (partial_.size() + length > max_line_bytes) return Status::too_long;
                line = std::move(partial_);
                partial_.clear();
                line.append(buffer_.data() + start_, length);
                start_ += length + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::line;
            }
            partial_.append(buffer_.data() + start_, filled_ - start_);
            start_ = filled_ = 0;
            if (partial_.size() > max_line_bytes) return Status::too_long;
            ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Status::failed;
            if (n == 0) {
                if (partial_.empty()) return Status::end;
                line = std::move(partial_);
                partial_.clear();
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Status::line;
            }
            filled_ = static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::vector<char> buffer_ = std::vector<char>(8192);
    std::size_t start_ = 0;
    std::size_t filled_ = 0;
    std::string partial_;
};

// Dispatches one message read from Codex.
void handle_message(CodexConnection& connection, const Json& message) {
    if (find_member(message, "method")) {
        if (const Json* id = find_member(message, "id"))
            refuse_server_request(connection, *id);
        else
            handle_notification(connection, message);
        return;
    }
    handle_reply(connection, message);
}

// Fails every waiting request and registered turn with `message`.
void fail_all(CodexConnection& connection, const std::string& message) {
    std::unordered_map<std::uint64_t, OneShot<ReplyOutcome>::Sender> replies;
    if (auto pending = connection.pending_replies.lock()) replies.swap(**pending);
    for (auto& [id, sender] : replies)
        sender.send(std::unexpected(ReplyError{message, Json(nullptr)}));
    std::unordered_map<std::string, ActiveTurn> turns;
    if (auto active = connection.active_turns.lock()) turns.swap(**active);
    for (auto& [thread, turn] : turns) turn.result_sender.send(std::unexpected(message));
}

// Writes all of `text` to `fd` by `deadline`, never blocking past it: 0, or the
// error number of the failure (ETIMEDOUT when the reader took too little in time).
int write_all(int fd, std::string_view text, Clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        pollfd ready{fd, POLLOUT, 0};
        // An error or hang-up on the pipe is reported by the next write.
        if (::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX))) <
                0 &&
            errno != EINTR)
            return errno;
    }
    return 0;
}

}  // namespace

std::expected<void, std::string> write_message(CodexConnection& connection, const Json& value) {
    return write_message(connection, value, Clock::now() + connection.timeouts.request);
}

std::expected<void, std::string> write_message(CodexConnection& connection, const Json& value,
                                               Clock::time_point deadline) {
    std::string text = support::to_compact(support::canonical(value));
    text += '\n';
    {
        auto input = connection.stdin_pipe.lock();
        if (!input) return std::unexpected(std::string(input_lock_failed_text));
        const int fd = (*input)->get();
        if (fd < 0)
            return std::unexpected(connection.stalled ? std::string(stalled_text)
                                                      : write_error_text(EPIPE));
        const int failed = write_all(fd, text, deadline);
        if (failed == 0) return {};
        if (failed != ETIMEDOUT) return std::unexpected(write_error_text(failed));
        // Half a message went out, and the server takes no more: nothing more is sent.
        connection.stalled = true;
        (*input)->reset();
    }
    // A server that stopped reading would otherwise hold every command waiting on it
    // until each one's own wait ran out.
    fail_all(connection, stalled_text);
    if (auto child = connection.child.lock()) (*child)->kill_group();
    return std::unexpected(std::string(stalled_text));
}

ReplyOutcome request_with_error(CodexConnection& connection, std::string_view method, Json params) {
    // The request's one wait covers both its write and its reply.
    const Clock::time_point deadline = Clock::now() + connection.timeouts.request;
    const std::uint64_t id = connection.next_request_id.fetch_add(1);
    auto [sender, receiver] = OneShot<ReplyOutcome>::make();
    {
        auto pending = connection.pending_replies.lock();
        if (!pending)
            return std::unexpected(ReplyError{connection_lock_failed_text, Json(nullptr)});
        (*pending)->insert_or_assign(id, std::move(sender));
    }
    Json message = Json::object();
    message["id"] = id;
    message["method"] = std::string(method);
    message["params"] = std::move(params);
    if (auto written = write_message(connection, message, deadline); !written) {
        forget_request(connection, id);
        return std::unexpected(ReplyError{written.error(), Json(nullptr)});
    }
    auto outcome = receiver.wait_for(std::max(
        std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
    forget_request(connection, id);
    if (!outcome)
        return std::unexpected(
            ReplyError{"Codex did not respond to " + std::string(method) + ". Try Connect again.",
                       Json(nullptr)});
    return std::move(*outcome);
}

std::expected<Json, std::string> request(CodexConnection& connection, std::string_view method,
                                         Json params) {
    auto outcome = request_with_error(connection, method, std::move(params));
    if (!outcome) return std::unexpected(std::move(outcome.error().message));
    return std::move(*outcome);
}

void read_output(std::weak_ptr<CodexConnection> weak, UniqueFd output) {
    LineReader reader(output.get());
    std::string ending = disconnected_text;
    std::string line;
    for (;;) {
        auto status = reader.next(line);
        if (status == LineReader::Status::too_long) ending = line_too_long_text;
        if (status != LineReader::Status::line) break;
        // Strong only while one line is handled, so the reader never keeps the
        // connection alive while it waits for output.
        std::shared_ptr<CodexConnection> connection = weak.lock();
        if (!connection) break;
        if (!support::is_valid_utf8(line)) break;
        auto parsed = support::parse_free_form(line);
        if (parsed) handle_message(*connection, *parsed);
    }
    output.reset();
    if (std::shared_ptr<CodexConnection> connection = weak.lock()) {
        fail_all(*connection, ending);
        // Nothing reads its output any more: end the app server and its helpers.
        if (auto child = connection->child.lock()) (*child)->kill_group();
    }
}

}  // namespace quenfall::codex
