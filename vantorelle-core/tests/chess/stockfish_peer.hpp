/*
 * Starts the engine with one pipe on its standard input and another on its standard output, and
 * exchanges text with it line by line. If the binary is not executable or a pipe cannot be made,
 * both streams stay null, so callers must see running() return true before they send or read. The
 * destructor asks the engine to quit and reaps it.
 */
#pragma once
// A Debian stockfish child process for cross-checks: lines in, lines out.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

namespace vantorelle::testing {

class StockfishPeer {
public:
    StockfishPeer() {
        const std::string path = std::string(VT_GAMES_DIR) + "/stockfish";
        if (access(path.c_str(), X_OK) != 0) return;
        int to_child[2];
        int from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0) return;
        if (pipe2(from_child, O_CLOEXEC) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return;
        }
        // Process-wide: writing to an engine that has exited then fails with EPIPE instead of
        // killing the test program.
        signal(SIGPIPE, SIG_IGN);
        pid_ = fork();
        if (pid_ == 0) {
            // The copies made by dup2 do not carry O_CLOEXEC, so they survive execl while the
            // original pipe ends close.
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            setpgid(0, 0);
            execl(path.c_str(), "stockfish", static_cast<char*>(nullptr));
            _exit(127);
        }
        // While the parent held the write end of the output pipe, its reads could never reach end
        // of file.
        close(to_child[0]);
        close(from_child[1]);
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
    }
    ~StockfishPeer() {
        if (in_) {
            std::fputs("quit\n", in_);
            std::fclose(in_);
        }
        if (out_) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    StockfishPeer(const StockfishPeer&) = delete;
    StockfishPeer& operator=(const StockfishPeer&) = delete;

    bool running() const { return in_ && out_; }

    void send(const std::string& line) {
        std::fputs((line + "\n").c_str(), in_);
        std::fflush(in_);
    }
    // The next line, without its line end; none at end of output.
    std::optional<std::string> line() {
        std::string s;
        int c;
        while ((c = std::fgetc(out_)) != EOF && c != '\n') s += static_cast<char>(c);
        // A last line that lacks its newline is still returned.
        if (c == EOF && s.empty()) return std::nullopt;
        return s;
    }
    // Sends `go perft N` for the position and returns "Nodes searched".
    std::optional<unsigned long long> perft(const std::string& fen, int depth) {
        send("position fen " + fen);
        send("go perft " + std::to_string(depth));
        while (auto l = line()) {
            if (l->rfind("Nodes searched: ", 0) == 0) return std::stoull(l->substr(16));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

}  // namespace vantorelle::testing
