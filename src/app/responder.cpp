#include "app/responder.hpp"

namespace quenfall {

struct Responder::Shared {
    Deliver deliver;
    std::atomic<bool> done{false};
    ~Shared() {
        if (!done.exchange(true) && deliver) deliver(std::unexpected(std::string(dropped_answer_text)));
    }
};

Responder::Responder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

void Responder::answer(Answer result) const {
    if (!shared_ || shared_->done.exchange(true)) return;
    if (shared_->deliver) shared_->deliver(std::move(result));
}

bool Responder::answered() const { return !shared_ || shared_->done.load(); }

}  // namespace quenfall
