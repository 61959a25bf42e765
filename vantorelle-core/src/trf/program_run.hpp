#pragma once
// Runs a short-lived helper program (the outside pairing program) to its end:
// no input, both output streams captured, a deadline after which its whole
// process group is killed.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace vantorelle {

struct PairingProgramRun {
    bool success = false;  // exited with status 0
    int exit_code = 0;     // the exit status, or -1 when a signal ended it
    std::string out;       // raw bytes of standard output
    std::string err;       // raw bytes of standard error
};

struct PairingProgramFailure {
    enum class Kind { CannotStart, DeadlinePassed, System };
    Kind kind = Kind::CannotStart;
    int os_error = 0;  // CannotStart and System
};

// Starts `program` (looked up on PATH when it holds no "/") with `args`, in a
// process group of its own, standard input from /dev/null, only descriptors
// 0-2 inherited. Waits until it ended and both streams are closed, or until
// `deadline` has passed (then the group is killed and reaped). Whatever the
// program leaves running in its group after it exits is killed too.
std::expected<PairingProgramRun, PairingProgramFailure> run_pairing_program(
    const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds deadline);

}  // namespace vantorelle
