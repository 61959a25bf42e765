// tamvorel [--name NAME] [--seed N]: the demo engine. Speaks UCI on its
// standard streams until "quit" or the end of input.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "engine.hpp"
#include "util/text.hpp"

int main(int argc, char** argv) {
    std::string name = "Tamvorel";
    std::uint64_t seed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--name" && has_value) {
            name = argv[++i];
            continue;
        }
        if (arg == "--seed" && has_value) {
            // The value is read at i + 1 without moving i, and is skipped only once it has parsed.
            // A "--seed" whose value is not a number therefore falls through to the usage line and
            // status 2, as do an unknown option and an option with no value.
            if (const auto n = vantorelle::parse_unsigned<std::uint64_t>(argv[i + 1])) {
                seed = *n;
                ++i;
                continue;
            }
        }
        std::fputs("usage: tamvorel [--name NAME] [--seed N]\n", stderr);
        return 2;
    }

    vantorelle::tamvorel::Engine engine(std::move(name), seed, [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Standard output is usually block-buffered on a pipe, so without this flush an answer
        // could sit in the buffer while the other side waits for it.
        std::fflush(stdout);
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!engine.handle(line)) break;
    }
    return 0;
}
