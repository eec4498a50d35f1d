// A mutex around a value that refuses further use once an exception unwound
// while it was held, so a half-finished change is never seen as whole.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace quenfall::support {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Poisonable;
        Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Poisonable* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : value_(std::move(value)) {}
    Poisonable(const Poisonable&) = delete;
    Poisonable& operator=(const Poisonable&) = delete;

    // Waits for the lock; a poisoned lock gives `poisoned_lock_text` instead.
    std::expected<Guard, std::string> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_) return std::unexpected(std::string(poisoned_lock_text));
        return Guard(this, std::move(l));
    }

    bool is_poisoned() {
        std::lock_guard<std::mutex> l(mutex_);
        return poisoned_;
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace quenfall::support
