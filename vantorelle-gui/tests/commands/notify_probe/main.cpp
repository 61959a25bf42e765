// Runs `notify_completion` once through libnotify, in a process of its own so
// that each test gets a fresh session-bus connection.
// Usage: notify_probe APP_DATA_DIR on|off TITLE BODY
// Prints "answer: {json}" or "error: {text}".

#include <cstdio>
#include <string>

#include "commands/notify.hpp"
#include "preferences/store.hpp"

int main(int argc, char** argv) {
    using namespace vantorelle;
    if (argc != 5) {
        std::fprintf(stderr, "usage: notify_probe APP_DATA_DIR on|off TITLE BODY\n");
        return 2;
    }
    auto store = LifecycleStore::load(argv[1], argv[1], {{}, [](std::string_view) {}});
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 2;
    }
    if (auto set = (*store)->set_preferences(std::nullopt, std::string(argv[2]) == "on"); !set) {
        std::fprintf(stderr, "%s\n", set.error().c_str());
        return 2;
    }
    LibnotifyNotifier notifier;
    const auto answer = notify_completion(notifier, **store, argv[3], argv[4]);
    if (answer) {
        std::printf("answer: %s\n", answer->c_str());
    } else {
        std::printf("error: %s\n", answer.error().c_str());
    }
    return 0;
}
