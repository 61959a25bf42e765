// vantorelle-run: plays a tournament file headless, or resumes a run folder.

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "runner/headless.hpp"

int main(int argc, char** argv) {
    using namespace vantorelle;
    // Before any thread exists, so that every thread inherits the mask and only
    // the watcher receives the stop signals.
    block_stop_signals();
    const auto io = HeadlessIo::standard();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_headless_args(args);
    if (!options) {
        io.err(fmt::format("vantorelle-run: {}\n{}", options.error(), kHeadlessUsage));
        return kExitUsage;
    }
    if (options->help) {
        io.out(kHeadlessUsage);
        return kExitFinished;
    }
    return run_headless(*options, io);
}
