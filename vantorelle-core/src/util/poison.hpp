#pragma once
// A mutex that remembers when a holder left by an exception: what it guards
// may then be half-changed, so every later locker is refused with the part's
// fixed text instead of working on broken state.

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vantorelle {

// Thrown by a poisoned lock. A programming error: it ends the thread that
// meets it (a thread body may catch it to report an abnormal end).
class LockPoisoned : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class PoisonMutex {
public:
    // `text` must outlive the mutex (a string literal).
    explicit PoisonMutex(const char* text) : text_(text) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    // Holds the lock for its lifetime; exposes the unique_lock for waits on
    // a condition variable.
    class Guard {
    public:
        explicit Guard(PoisonMutex& m) : m_(m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {
            if (m_.poisoned_) {
                lock_.unlock();
                throw LockPoisoned(m_.text_);
            }
        }
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) m_.poisoned_ = true;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        std::unique_lock<std::mutex>& lock() { return lock_; }

    private:
        PoisonMutex& m_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_;
    };

    Guard lock() { return Guard(*this); }

    const char* text() const { return text_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // only read and written with mutex_ held
    const char* text_;
};

}  // namespace vantorelle
