// The native side of the pages' `invoke`: a message from the bridge script of a
// window's top frame becomes a facility call or an application command, and its
// answer goes back as the reply to that message.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "app/responder.hpp"

namespace quenfall::shell {

class GtkHost;
struct ShellWindow;

// The message handler's name, and the script world that alone can reach it.
inline constexpr const char* bridge_handler_name = "quenfall";
inline constexpr const char* bridge_world_name = "quenfall-bridge";

// Replies waiting for their answer, kept on the main thread so that WebKit's
// reply objects are only ever touched there.
class PendingReplies {
  public:
    PendingReplies() = default;
    PendingReplies(const PendingReplies&) = delete;
    PendingReplies& operator=(const PendingReplies&) = delete;
    ~PendingReplies() { clear(); }

    std::uint64_t add(ShellWindow& window, WebKitScriptMessageReply* reply, JSCContext* context);
    void answer(std::uint64_t id, Answer answer);
    // Answers every call of a window that is gone, so no reply is left unanswered.
    void drop_window(const ShellWindow& window);
    void clear();

  private:
    struct Pending {
        const ShellWindow* window;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    void send(Pending& pending, Answer answer);
    std::unordered_map<std::uint64_t, Pending> pending_;
    std::uint64_t next_ = 0;
};

// The script-message-with-reply-received handler of every window.
gboolean on_page_message(WebKitUserContentManager* manager, JSCValue* message,
                         WebKitScriptMessageReply* reply, gpointer window);

}  // namespace quenfall::shell
