#include <stdexcept>

#include <gtest/gtest.h>

#include "util/poison.hpp"

namespace vantorelle {
namespace {

TEST(PoisonMutexTest, HolderLeavingByExceptionPoisonsTheLock) {
    PoisonMutex mutex("part poisoned");
    { auto guard = mutex.lock(); }  // a normal release leaves it usable
    EXPECT_NO_THROW({ auto guard = mutex.lock(); });
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("failed mid-update");
    } catch (const std::runtime_error&) {
    }
    for (int i = 0; i < 2; ++i) {  // refused for good, and each refusal releases the mutex
        try {
            auto guard = mutex.lock();
            FAIL() << "poisoned lock taken";
        } catch (const LockPoisoned& e) {
            EXPECT_STREQ(e.what(), "part poisoned");
        }
    }
}

TEST(PoisonMutexTest, LockTakenWhileAlreadyUnwindingStaysClean) {
    PoisonMutex mutex("part poisoned");
    struct Cleanup {
        PoisonMutex& m;
        ~Cleanup() { auto guard = m.lock(); }  // runs during unwinding, leaves normally
    };
    try {
        Cleanup c{mutex};
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_NO_THROW({ auto guard = mutex.lock(); });
}

}  // namespace
}  // namespace vantorelle
