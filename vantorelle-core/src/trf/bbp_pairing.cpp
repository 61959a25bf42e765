/*
 * Has an outside program pair one round and turns its printed answer into a checked result. The
 * pairing path renders the tournament to a temporary file, runs the program on it, deletes the
 * file, and then looks in turn at the run failure, the exit status and the text. The version probe
 * is a separate path that shares the program choice and the failure messages; the pairing path
 * does not call it, so the caller decides when to probe. A process-wide counter numbers the
 * pairing calls.
 */
#include "trf/bbp_pairing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "trf/program_run.hpp"
#include "trf/trf_writer.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// Goes into the file name. Relaxed ordering is enough for it, because the number has to be
// distinct but publishes no other data between threads.
std::atomic<std::uint64_t> g_call_counter{0};

// Lines split at "\n"; text after the last "\n" is a line only when not empty.
std::vector<std::string_view> split_lines(std::string_view s) {
    // The views point into the caller's text, which must outlive them. "2\n1 4\n" gives "2" and "1
    // 4"; an empty line in the middle stays as an empty view.
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto nl = s.find('\n');
        if (nl == std::string_view::npos) {
            out.push_back(s);
            break;
        }
        out.push_back(s.substr(0, nl));
        s.remove_prefix(nl + 1);
    }
    return out;
}

// The copy is made within the one expression, while the decoded temporary still exists.
std::string decoded_trimmed(std::string_view bytes) { return std::string(trim_ascii(lossy_utf8(bytes))); }

std::string deadline_text(std::chrono::milliseconds deadline) {
    // 60000 ms reads "60" and 1500 ms reads "1.5".
    if (deadline.count() % 1000 == 0) return std::to_string(deadline.count() / 1000);
    return fmt::format("{:g}", static_cast<double>(deadline.count()) / 1000.0);
}

CoreError run_failure(const std::string& program, const PairingProgramFailure& f,
                      std::chrono::milliseconds deadline) {
    // A passed deadline carries no system error, so it is told apart before os_error is put into
    // words.
    if (f.kind == PairingProgramFailure::Kind::DeadlinePassed) {
        return CoreError::config(
            fmt::format("pairing program '{}' did not answer within {} s", program, deadline_text(deadline)));
    }
    return CoreError::config(
        fmt::format("cannot run FIDE Dutch pairing engine {}: {}; install bbpPairings or select its executable",
                    program, CoreError::io(f.os_error).text()));
}

// A private folder (0700) holding the TRF file (0600, created exclusively):
// no other local user can plant or read it. Removed with its contents.
class PrivateTrfFile {
public:
    ~PrivateTrfFile() {
        // dir_ stays empty until mkdtemp has succeeded, so a failed start removes nothing. The
        // error_code overload keeps a failed removal from throwing out of the destructor.
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    Result<std::string> create(std::string_view contents, std::uint64_t call) {
        // TMPDIR as given: a folder that does not exist fails the call with
        // the system's error rather than silently moving elsewhere.
        const char* tmpdir = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        const std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
        std::string templ = (base / "vantorelle-bbp-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters, so templ must be a modifiable
        // string. Once dir_ is set below, the destructor cleans up even if a later step fails.
        if (::mkdtemp(templ.data()) == nullptr) return fail(last_os_error());
        dir_ = templ;
        path_ = (dir_ / fmt::format("vantorelle-bbp-{}-{}.trf", ::getpid(), call)).string();

        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fail(last_os_error());
        std::size_t done = 0;
        while (done < contents.size()) {
            // A write may take fewer bytes than asked, so the loop goes on from done; an
            // interrupted one is simply tried again.
            const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved first because close may overwrite errno.
                const int e = errno;
                ::close(fd);
                return fail(CoreError::io(e));
            }
            done += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only at close. EINTR is let through because
        // Linux has released the descriptor by then, and a second close could hit one that another
        // thread has just opened.
        if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error());
        return path_;
    }

private:
    std::filesystem::path dir_;
    std::string path_;
};

}  // namespace

std::string pairing_program(const TournamentConfig& config) {
    return config.pairing_engine ? config.pairing_engine->string() : std::string(kDefaultPairingProgram);
}

// For the output "2\n1 3\n4 0\n" the result holds one pairing, 1 against 3, and the bye for 4,
// which together make the announced 2. The first problem found ends the reading with an error, so
// a partly read answer is not returned.
Result<DutchRoundResult> read_bbp_pairing(std::string_view output, const std::vector<DutchPlayer>& players,
                                          std::uint32_t round) {
    const auto bad = [](std::string text) { return fail(CoreError::config(std::move(text))); };

    const auto lines = split_lines(output);
    if (lines.empty()) return bad("bbpPairings returned no pairing count");
    const auto count = parse_unsigned<std::uint64_t>(trim_ascii(lines.front()));
    if (!count) return bad("bbpPairings returned a bad pairing count");

    std::unordered_map<std::uint32_t, const DutchPlayer*> by_tpn;
    // The map points into players, which must stay unchanged during the call. If a TPN occurs
    // twice, emplace keeps the first player.
    for (const auto& p : players) by_tpn.emplace(p.tpn, &p);

    DutchRoundResult result;
    result.rules = std::string(kBbpPairingRules);
    const DutchPlayer* bye = nullptr;
    std::set<std::uint32_t> paired;
    const auto not_available = [&](std::uint32_t tpn) {
        return bad(fmt::format("bbpPairings paired TPN {}, who is not available in round {}", tpn, round));
    };

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = trim_ascii(lines[i]);
        // Also makes sure that there is a first token to read below.
        if (line.empty()) continue;
        const auto tokens = split_ascii_words(line);
        const auto white_tpn = parse_unsigned<std::uint32_t>(tokens[0]);
        if (!white_tpn) return bad("bbpPairings returned a bad White TPN");
        const auto white = by_tpn.find(*white_tpn);
        if (white == by_tpn.end()) return bad(fmt::format("bbpPairings returned unknown TPN {}", *white_tpn));
        // Tested after the White lookup, so a lone unknown number is reported as unknown and not
        // as an incomplete pair. Tokens after the second are ignored.
        if (tokens.size() < 2) return bad("bbpPairings returned an incomplete pair");
        const auto black_tpn = parse_unsigned<std::uint32_t>(tokens[1]);
        if (!black_tpn) return bad("bbpPairings returned a bad Black TPN");

        // Must come before the Black lookup, since 0 marks the bye and is not looked up as a
        // player.
        if (*black_tpn == 0) {
            if (white->second->availability != Availability::Active) {
                return bad(fmt::format("bbpPairings gave the bye to TPN {}, who is not available in round {}",
                                       *white_tpn, round));
            }
            bye = white->second;  // a later bye line replaces an earlier one
            continue;
        }
        const auto black = by_tpn.find(*black_tpn);
        if (black == by_tpn.end()) return bad(fmt::format("bbpPairings returned unknown TPN {}", *black_tpn));
        // Without this test the loop below would report a self-pairing as a player paired twice.
        if (*white_tpn == *black_tpn) {
            return bad(fmt::format("bbpPairings paired TPN {} with itself", *white_tpn));
        }
        for (const std::uint32_t tpn : {*white_tpn, *black_tpn}) {
            if (!paired.insert(tpn).second) return bad(fmt::format("bbpPairings paired TPN {} twice", tpn));
        }
        if (white->second->availability != Availability::Active) return not_available(*white_tpn);
        if (black->second->availability != Availability::Active) return not_available(*black_tpn);

        // Pairings are numbered from 1 in the order of their rows; a bye row takes no number.
        result.pairings.push_back(DutchPairing{static_cast<std::uint32_t>(result.pairings.size() + 1),
                                               white->second->id, black->second->id});
    }

    // The announced count includes the bye. Several bye rows leave one bye, so they add 1 here,
    // not one each.
    if (result.pairings.size() + (bye ? 1 : 0) != *count) {
        return bad("bbpPairings output count does not match its pairing rows");
    }
    if (bye) {
        // Waits until all rows are read, because the pair that names the same player may stand
        // before or after the bye row.
        if (paired.contains(bye->tpn)) {
            return bad(fmt::format("bbpPairings gave the bye to TPN {}, who is also paired", bye->tpn));
        }
        result.bye = bye->id;
    }
    return result;
}

Result<DutchRoundResult> pair_dutch_round_bbp(const TournamentConfig& config, std::uint32_t round,
                                              const std::vector<DutchPlayer>& players,
                                              std::chrono::milliseconds deadline) {
    const std::string program = pairing_program(config);
    const std::uint64_t call = g_call_counter.fetch_add(1, std::memory_order_relaxed);

    // Declared outside the block so that the outcome survives the removal of the file.
    std::expected<PairingProgramRun, PairingProgramFailure> run;
    {
        PrivateTrfFile file;
        auto path = file.create(write_trf_for_pairing(config, players, round), call);
        if (!path) return fail(path.error());
        run = run_pairing_program(program, {"--dutch", *path, "-p"}, deadline);
    }  // the file and its folder are gone before the answer is judged

    if (!run) return fail(run_failure(program, run.error(), deadline));
    // A program ended by a signal also comes through here, with exit code -1.
    if (!run->success) {
        return fail(CoreError::config(fmt::format("bbpPairings rejected round {} (exit {}): {}", round,
                                                  run->exit_code, decoded_trimmed(run->err))));
    }
    return read_bbp_pairing(lossy_utf8(run->out), players, round);
}

bool needs_pairing_program(const TournamentConfig& config) {
    return config.mode == TournamentMode::Engine && config.format == FormatKind::Swiss &&
           config.pairing_system == SwissPairingSystem::FideDutch2026 &&
           config.dutch_backend == DutchPairingBackend::BbpPairings;
}

Result<std::string> probe_bbp_pairings(const TournamentConfig& config, std::chrono::milliseconds deadline) {
    const std::string program = pairing_program(config);
    const auto run = run_pairing_program(program, {"-r"}, deadline);
    if (!run) return fail(run_failure(program, run.error(), deadline));
    if (!run->success) {
        return fail(CoreError::config(
            fmt::format("pairing engine {} failed its version probe: {}", program, decoded_trimmed(run->err))));
    }
    // The streams are joined so that the name is found on either one. The search is case-sensitive
    // and needs the space, so "bbpPairings" alone does not pass.
    std::string ident(trim_ascii(lossy_utf8(run->out) + lossy_utf8(run->err)));
    if (ident.find("BBP Pairings") == std::string::npos) {
        return fail(CoreError::config(fmt::format("{} did not identify itself as BBP Pairings", program)));
    }
    return ident;
}

}  // namespace vantorelle
