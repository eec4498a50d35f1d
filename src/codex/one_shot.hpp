// A channel that carries at most one outcome from a sender to a waiting receiver.
// Sending never blocks; a send after the receiver is gone is dropped; a sender
// dropped without sending closes the channel, which ends the receiver's wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quenfall::codex {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
        bool closed = false;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            close();
            state_ = std::move(other.state_);
            return *this;
        }
        ~Sender() { close(); }

        // The first outcome is kept; later ones are dropped.
        void send(T value) {
            if (!state_) return;
            {
                std::lock_guard<std::mutex> l(state_->mutex);
                if (!state_->closed) {
                    state_->value = std::move(value);
                    state_->closed = true;
                }
            }
            state_->ready.notify_all();
            state_.reset();
        }

    private:
        void close() {
            if (!state_) return;
            {
                std::lock_guard<std::mutex> l(state_->mutex);
                state_->closed = true;
            }
            state_->ready.notify_all();
            state_.reset();
        }
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        // The outcome, or none when `limit` passed or the channel closed without one.
        std::optional<T> wait_for(std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> l(state_->mutex);
            state_->ready.wait_for(l, limit, [&] { return state_->closed; });
            return std::exchange(state_->value, std::nullopt);
        }
        // Whether the channel has closed, with or without an outcome.
        bool closed() {
            std::lock_guard<std::mutex> l(state_->mutex);
            return state_->closed;
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace quenfall::codex
