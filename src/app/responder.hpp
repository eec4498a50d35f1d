// The answer channel of one command call: answers exactly once, with a JSON value
// or a rejection message. A responder dropped without answering rejects, so a
// page's promise never hangs.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "support/json.hpp"

namespace quenfall {

using Answer = std::expected<support::Json, std::string>;

class Responder {
public:
    using Deliver = std::function<void(Answer)>;

    Responder() = default;
    explicit Responder(Deliver deliver);

    // The first answer is delivered; later ones are ignored. Any thread.
    void answer(Answer result) const;
    void resolve(support::Json value) const { answer(std::move(value)); }
    void reject(std::string message) const { answer(std::unexpected(std::move(message))); }
    bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

inline constexpr const char* dropped_answer_text = "The command ended without an answer.";

}  // namespace quenfall
