// The spectator server on loopback under a crowd, a chat flood and hostile
// connections. Figures are printed with their targets; a missed target is
// reported, not hidden. Every loop is bounded in count and time.
//
// Delivery: 16 live games in a real Session, one move per game per second
// folded through `apply_event`, watched by 1,000 viewers on 127.0.0.2 to
// 127.0.0.64 whose client runs in a child process (its own descriptors and
// memory). Each move round's folding time is stamped in shared memory; the
// viewers stamp each snapshot's arrival. Then the same with one viewer (the
// floor), and with 20 of the 1,000 that stop reading.
// VT_BENCH_SECONDS shortens the runs (default 60, the chat flood 30).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/knight_moves.hpp"
#include "broadcast/service.hpp"
#include "session/session.hpp"

namespace vantorelle {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// CLOCK_MONOTONIC is common to all processes of the machine, so stamps taken in the viewers'
// process can be subtracted from stamps taken in the server's.
std::int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Text that is not a number reads as 0 and is raised to 5, as is any smaller value; the fallback
// counts only when the variable is unset.
int bench_seconds(int fallback) {
    const char* s = std::getenv("VT_BENCH_SECONDS");
    return s ? std::max(5, std::atoi(s)) : fallback;
}

// The second field of statm counts resident pages, so it is scaled by the page size: 2,560 pages
// of 4 KiB make 10 MiB. It covers the calling process alone, which is why the viewers live in
// another one.
double rss_mib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Lifts the soft limit to the hard one, which needs no privilege. A thousand viewers need a
// descriptor each on both sides.
void raise_descriptor_limit() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// Takes a copy, so the caller's order survives the sort. With ten values and p = 0.5 it returns
// index 5, the sixth smallest; the clamp covers p = 1, and an empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

using bench::Cycle;
using bench::kCycle;
using bench::logged;

// ---- the viewers' process ----

constexpr int kMaxViewers = 1000;
// Greetings and snapshots share these slots. Arrivals beyond the last slot are not recorded, so
// the record keeps a fixed size.
constexpr int kMaxArrivals = 256;

// One message as one viewer received it. The key lets `delivery` recognise the same message at
// different viewers, so a few parsing clients can supply the round for all the others.
struct Arrival {
    std::uint64_t key;   // the message's first bytes and length, hashed
    std::int64_t at_ns;
    std::int32_t round;  // parsed by the few clients that parse; -1 otherwise
    std::int32_t hello;
};

// Lives in a mapping shared by both processes, so it holds no pointers. The parent writes the
// port, the flags and `fold_ns`; the child writes `connected`, `counts` and `arrivals`, and the
// parent reads the last two only after the child has exited.
struct SharedRecord {
    std::atomic<int> port;
    std::atomic<int> go;         // the child starts connecting
    std::atomic<int> connected;  // viewers greeted
    std::atomic<int> stop;       // the child stops
    // Raised after `silent_from_ns` is written, so the child does not act on a time that is not
    // there yet.
    std::atomic<int> silent_from_ns_set;
    std::int64_t silent_from_ns;  // non-readers stop reading from then
    // Indexed by round number starting at 1, so a run has to stay below 512 rounds.
    std::int64_t fold_ns[512];   // per move round
    std::int32_t counts[kMaxViewers];
    Arrival arrivals[kMaxViewers][kMaxArrivals];
};

// Hashes the length and at most the first 160 bytes, so a large snapshot costs no more than a
// small one. Messages alike in both count as the same message.
std::uint64_t message_key(std::string_view m) {
    std::uint64_t h = 1469598103934665603ull ^ m.size();
    for (std::size_t i = 0; i < std::min<std::size_t>(m.size(), 160); ++i) h = (h ^ static_cast<unsigned char>(m[i])) * 1099511628211ull;
    return h;
}

// The highest "ply" in a snapshot: the round of moves it shows.
int round_of(std::string_view m) {
    // Stays -1 when the text has no ply at all, which `delivery` takes as a message without a
    // known round.
    int best = -1;
    std::size_t at = 0;
    while ((at = m.find("\"ply\":", at)) != std::string_view::npos) {
        at += 6;
        // The short copy gives `atoi` a terminated string, and the conversion stops at the first
        // character that is not a digit: `37,"si` reads as 37.
        best = std::max(best, std::atoi(std::string(m.substr(at, 8)).c_str()));
    }
    return best;
}

// `in` holds raw bytes not yet split into frames, and `message` gathers the payload of fragments
// until the final one arrives.
struct Client {
    int fd = -1;
    std::string in;
    std::string message;
    bool upgraded = false;
    bool reader = true;
    bool parses = false;
};

// The whole life of the child: wait for `go`, connect every viewer in turn, then serve all sockets
// from one epoll loop until `stop`. One thread does it all, so `counts` and `arrivals` need no
// lock.
[[noreturn]] void run_viewers(SharedRecord* rec, int viewers, int non_readers) {
    raise_descriptor_limit();
    while (!rec->go.load()) std::this_thread::sleep_for(1ms);
    // Valid only once `go` is seen, because the parent stores the port first.
    const int port = rec->port.load();
    const int ep = epoll_create1(0);
    std::vector<Client> clients(static_cast<std::size_t>(viewers));
    const std::string opening =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    for (int i = 0; i < viewers; ++i) {
        Client& c = clients[static_cast<std::size_t>(i)];
        c.fd = socket(AF_INET, SOCK_STREAM, 0);
        if (i < non_readers) {
            // A stalled phone's window, not a server's: its buffers fill in seconds.
            const int small = 64 * 1024;
            // Set before `connect`, because the window scale is agreed in the TCP handshake and a
            // later change would not shrink it.
            setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(2 + i % 63));
        bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A viewer that cannot connect is left out of the epoll set, and shows up later as a
        // shortfall in `greeted`.
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) continue;
        (void)!write(c.fd, opening.data(), opening.size());
        c.reader = i >= non_readers;
        // With no non-readers this picks viewers 0, 250, 500 and 750; with 20 it picks 20, 270,
        // 520 and 770. The offset keeps the parsers among the viewers that go on reading.
        c.parses = i % 250 == non_readers;  // a few parse every message
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    }
    std::vector<char> buf(1 << 16);
    epoll_event events[256];
    while (!rec->stop.load()) {
        // The 50 ms limit lets the loop notice `stop` and the start of the silence even when no
        // data arrives.
        const int n = epoll_wait(ep, events, 256, 50);
        const bool silent = rec->silent_from_ns_set.load() && now_ns() >= rec->silent_from_ns;
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(events[k].data.u32);
            Client& c = clients[static_cast<std::size_t>(i)];
            // Epoll is level-triggered here, so a socket left in the set with unread data would be
            // reported again on every pass and keep the loop spinning.
            if (silent && !c.reader) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);  // stops reading; the socket stays open
                continue;
            }
            const ssize_t got = read(c.fd, buf.data(), buf.size());
            if (got <= 0) {
                epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
                continue;
            }
            c.in.append(buf.data(), static_cast<std::size_t>(got));
            if (!c.upgraded) {
                // The upgrade response ends at the first blank line. Bytes behind it may already
                // belong to the first frame, so only the header is removed and the rest falls
                // through to the frame loop.
                const auto end = c.in.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                c.in.erase(0, end + 4);
                c.upgraded = true;
            }
            // Frames from the server: unmasked, possibly fragmented.
            for (;;) {
                if (c.in.size() < 2) break;
                const auto b0 = static_cast<unsigned char>(c.in[0]);
                const auto b1 = static_cast<unsigned char>(c.in[1]);
                // The low seven bits are the length itself up to 125. The value 126 means two
                // length bytes follow, and 127 means eight, both high byte first: 126, 0x01, 0x2C
                // is a payload of 300 bytes behind a 4-byte head.
                std::size_t len = b1 & 0x7f;
                std::size_t head = 2;
                if (len == 126) {
                    if (c.in.size() < 4) break;
                    len = (static_cast<unsigned char>(c.in[2]) << 8) | static_cast<unsigned char>(c.in[3]);
                    head = 4;
                } else if (len == 127) {
                    if (c.in.size() < 10) break;
                    len = 0;
                    for (int j = 0; j < 8; ++j) len = (len << 8) | static_cast<unsigned char>(c.in[2 + j]);
                    head = 10;
                }
                // An incomplete frame stays in `in` untouched, and its head is read again after
                // the next read.
                if (c.in.size() < head + len) break;
                const int opcode = b0 & 0x0f;
                if (opcode == 0 || opcode == 1) c.message.append(c.in, head, len);
                c.in.erase(0, head + len);
                // Only a data frame with the final bit set completes a message. A control frame
                // between two fragments is dropped without disturbing the part gathered so far.
                if (!(b0 & 0x80) || !(opcode == 0 || opcode == 1)) continue;
                // Stamped before hashing and parsing, so a message's own processing does not count
                // towards its latency.
                const std::int64_t at = now_ns();
                const int slot = rec->counts[i];
                const bool hello = c.message.ends_with("\"type\":\"hello\"}");
                // Only a greeting that is the viewer's first recorded arrival counts, so a
                // repeated one cannot raise `connected` twice.
                if (hello && slot == 0) rec->connected.fetch_add(1);
                // Recognises the kind by the end of the text, which relies on `type` being the
                // last member. Other kinds take no slot.
                if (slot < kMaxArrivals && (hello || c.message.ends_with("\"type\":\"snapshot\"}"))) {
                    rec->arrivals[i][slot] = {message_key(c.message), at, c.parses ? round_of(c.message) : -1, hello};
                    rec->counts[i] = slot + 1;
                }
                c.message.clear();
            }
        }
    }
    // Leaves without running destructors or flushing stdio. Output the parent had buffered before
    // the fork would otherwise be printed a second time.
    _exit(0);
}

// ---- the server's side ----

struct DeliveryFigures {
    double p99_ms = 0;
    double p50_ms = 0;
    // The time between the first and the last viewer to receive the same message, at p99.
    double spread_p99_ms = 0;
    double rss_per_viewer_kib = 0;
    double rss_mib = 0;
    double lock_ms_per_s = 0;
    int greeted = 0;
    int extra_hellos = 0;
    int out_of_order = 0;
    int min_snapshots = 0;
    int max_snapshots = 0;
    // Stays at -1 if the viewer count was never seen to fall, and `main` treats that as a missed
    // target.
    double non_readers_ended_s = -1;
};

// Runs one crowd from start to finish: fork the viewers, start the server, wait for the greetings,
// fold one round of moves per second, stop both sides, then work out the figures from the shared
// record. `non_readers` counts the viewers at the front of the list that fall silent.
DeliveryFigures delivery(int viewers, int non_readers, int seconds) {
    auto* rec = static_cast<SharedRecord*>(
        mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // Starts the lifetime of the atomics and zeroes the record, before the fork so that both
    // processes see it ready.
    new (rec) SharedRecord();
    // Forked before this run's server starts its threads, because only the calling thread
    // continues in a child.
    const pid_t child = fork();
    if (child == 0) run_viewers(rec, viewers, non_readers);

    DeliveryFigures f;
    auto session = std::make_shared<Session>();
    std::uint64_t seq = 0;
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) names.push_back(fmt::format("Engine {}", i));
    session->apply_event(logged(++seq, Event::TournamentStarted{.name = "Crowd", .participants = names, .seed = 1,
                                                                .format = "round-robin", .planned_games = 120}));
    for (std::uint64_t g = 1; g <= 16; ++g) {
        // Neighbours play each other in a ring: game 1 is Engine 0 against Engine 1, and game 16
        // is Engine 15 against Engine 0.
        session->apply_event(logged(++seq, Event::GameStarted{.game = g, .round = 1, .pair = g, .white = names[(g - 1) % 16],
                                                              .black = names[g % 16], .opening = std::nullopt,
                                                              .start_fen = std::nullopt, .chess960 = false}));
    }
    std::atomic<std::int64_t> lock_ns{0};
    BroadcastOptions options;
    options.bind_address = "127.0.0.1";
    options.server.feed.viewer_limit = 2000;
    options.server.http.max_connections = 4000;
    options.server.http.max_per_client = 4000;
    // Wraps the session's snapshot to time it. The total is atomic because the server may call
    // this from another thread while this one reads it, and it includes any wait for the session's
    // lock.
    options.server.snapshot = [session, &lock_ns] {
        const auto t0 = now_ns();
        auto s = session->snapshot();
        lock_ns += now_ns() - t0;
        return s;
    };
    BroadcastState state(options);
    // Taken after the session is built but before the server starts, so the per-viewer figure
    // leaves out the session's starting size.
    const double rss0 = rss_mib();
    auto status = state.start(session, 0, true, "127.0.0.1");
    if (!status) {
        fmt::print("cannot start: {}\n", status.error());
        std::exit(1);
    }
    rec->port = status->port;
    rec->go = 1;
    // A crowd that never completes costs at most 60 seconds, and the run goes on with the viewers
    // that were greeted.
    const auto connect_deadline = Clock::now() + 60s;
    while (rec->connected.load() < viewers && Clock::now() < connect_deadline) std::this_thread::sleep_for(10ms);
    f.greeted = rec->connected.load();
    if (non_readers > 0) {
        // The non-readers read normally for five more seconds before they fall silent.
        rec->silent_from_ns = now_ns() + 5'000'000'000;
        rec->silent_from_ns_set = 1;
    }
    const std::int64_t lock0 = lock_ns.load();
    const auto t0 = Clock::now();
    for (int round = 1; round <= seconds; ++round) {
        // Sleeps until a fixed point counted from `t0`, so a slow round does not push back the
        // later ones.
        std::this_thread::sleep_until(t0 + std::chrono::seconds(round));
        const Cycle& m = kCycle[(round - 1) % 4];
        // Every game gets the same ply in a round, which is what lets `round_of` take the highest
        // ply as the round.
        for (std::uint64_t g = 1; g <= 16; ++g) {
            EvalInfo eval;
            eval.score_cp = 10 + round;
            eval.depth = 12;
            eval.nodes = 100000;
            eval.time_ms = 100;
            eval.pv = (round - 1) % 4 == 0 ? "g8f6 f3g1" : "";
            session->apply_event(logged(++seq, Event::MovePlayed{
                .game = g, .ply = static_cast<std::uint32_t>(round), .side = round % 2 ? Color::White : Color::Black,
                .uci = m.uci, .san = m.san, .ms_used = 100, .clock_ms = 60000, .eval = eval, .book = false, .fen = m.fen}));
        }
        // Stamped after the last of the 16 games, so latency counts from the complete round.
        rec->fold_ns[round] = now_ns();
        // Looked at once per round, so the end can be noticed up to about a second late. With
        // 1,000 viewers and 20 non-readers it waits for the count to reach 980.
        if (non_readers > 0 && f.non_readers_ended_s < 0 && rec->silent_from_ns_set.load() &&
            state.status().viewers <= static_cast<std::uint64_t>(viewers - non_readers)) {
            f.non_readers_ended_s = static_cast<double>(now_ns() - rec->silent_from_ns) / 1e9;
        }
        // Measured halfway, with the crowd connected and moves flowing: round 30 of 60. The
        // minimum of 5 seconds means this round is always reached.
        if (round == seconds / 2) f.rss_mib = rss_mib();
    }
    f.lock_ms_per_s = static_cast<double>(lock_ns.load() - lock0) / 1e6 / seconds;
    f.rss_per_viewer_kib = (f.rss_mib - rss0) * 1024.0 / std::max(1, viewers);
    // Leaves time for the last round's snapshots to arrive before the viewers stop.
    std::this_thread::sleep_for(1500ms);
    rec->stop = 1;
    // Once the child has exited nothing writes to the record any more, so its plain fields can be
    // read without synchronisation.
    waitpid(child, nullptr, 0);
    (void)state.stop();

    // The rounds each message shows, from the clients that parse.
    std::map<std::uint64_t, int> rounds;
    // Builds the table from key to round that gives a round to the messages of viewers that never
    // parsed them.
    for (int i = 0; i < viewers; ++i) {
        for (int k = 0; k < rec->counts[i]; ++k) {
            if (rec->arrivals[i][k].round >= 0) rounds[rec->arrivals[i][k].key] = rec->arrivals[i][k].round;
        }
    }
    std::vector<double> latency;
    std::map<std::uint64_t, std::pair<std::int64_t, std::int64_t>> first_last;
    f.min_snapshots = 1 << 30;
    for (int i = non_readers; i < viewers; ++i) {
        int last_round = -1;
        int snapshots = 0;
        for (int k = 0; k < rec->counts[i]; ++k) {
            const Arrival& a = rec->arrivals[i][k];
            if (a.hello) {
                // A greeting is expected in the first slot only; one in any later slot counts as
                // extra.
                if (k > 0) ++f.extra_hellos;
                continue;
            }
            ++snapshots;
            auto& fl = first_last.try_emplace(a.key, a.at_ns, a.at_ns).first->second;
            fl.first = std::min(fl.first, a.at_ns);
            fl.second = std::max(fl.second, a.at_ns);
            const auto it = rounds.find(a.key);
            // A message that no parsing client saw still counts as a snapshot and towards the
            // spread, but has no round to measure latency with.
            if (it == rounds.end()) continue;
            if (it->second < last_round) ++f.out_of_order;
            // The first message showing a round: that round's moves arrived.
            if (it->second > last_round && it->second >= 1 && it->second <= seconds && last_round >= 0) {
                // A snapshot may show several new rounds at once. Going from round 4 to round 6
                // adds one latency for round 5 and one for round 6, each from its own stamp, so a
                // skipped round is charged its full wait. A viewer's first known round only sets
                // the starting point.
                for (int r = last_round + 1; r <= it->second; ++r) {
                    latency.push_back(static_cast<double>(a.at_ns - rec->fold_ns[r]) / 1e6);
                }
            }
            last_round = std::max(last_round, it->second);
        }
        f.min_snapshots = std::min(f.min_snapshots, snapshots);
        f.max_snapshots = std::max(f.max_snapshots, snapshots);
    }
    std::vector<double> spread;
    for (const auto& [key, fl] : first_last) spread.push_back(static_cast<double>(fl.second - fl.first) / 1e6);
    f.p99_ms = percentile(latency, 0.99);
    f.p50_ms = percentile(latency, 0.50);
    f.spread_p99_ms = percentile(spread, 0.99);
    munmap(rec, sizeof(SharedRecord));
    return f;
}

void print_delivery(const char* name, const DeliveryFigures& f) {
    fmt::print("{:<28} greeted {:>4}  p50 {:7.1f} ms  p99 {:7.1f} ms  spread p99 {:6.1f} ms  snapshots {}..{}  "
               "extra greetings {}  out of order {}  RSS {:6.1f} MiB ({:5.1f} KiB/viewer)  lock {:5.2f} ms/s\n",
               name, f.greeted, f.p50_ms, f.p99_ms, f.spread_p99_ms, f.min_snapshots, f.max_snapshots,
               f.extra_hellos, f.out_of_order, f.rss_mib, f.rss_per_viewer_kib, f.lock_ms_per_s);
}

// Only prints the verdict; a missed target leaves the exit status at 0.
void target(const char* what, bool met) { fmt::print("  {:<70} {}\n", what, met ? "met" : "MISSED"); }

// ---- raw HTTP from chosen loopback addresses ----

int connect_from(std::uint16_t port, std::uint32_t from_host_order) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(from_host_order);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A read gives up after two seconds, so a server that stays silent cannot hang the caller.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on a fresh connection; the status, or 0.
int exchange(std::uint16_t port, std::uint32_t from, const std::string& request, std::string* body = nullptr) {
    const int fd = connect_from(port, from);
    if (fd < 0) return 0;
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Reads until the server closes, which is why the callers' requests ask for `Connection:
    // close`. On a connection kept open, each exchange would last until the receive time-out.
    std::string in;
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (!in.starts_with("HTTP/1.1 ")) return 0;
    if (body) *body = in.substr(std::min(in.size(), in.find("\r\n\r\n") + 4));
    // The status starts at offset 9, just behind `HTTP/1.1 `.
    return std::atoi(in.c_str() + 9);
}

// The doubled braces print as single ones: client 7 with n = 3 gives `{"author":"c7","text":"3"}`,
// 26 bytes, and the Content-Length is taken from that same string.
std::string chat_request(int client, int n) {
    const std::string body = fmt::format(R"({{"author":"c{}","text":"{}"}})", client, n);
    return fmt::format("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body);
}

// Listeners connect first, then 100 clients post without pause for the given time, then the
// operator posts once. The ids each listener gathered are compared with the number of accepted
// posts at the end.
void chat_flood(int seconds) {
    BroadcastOptions options;
    options.bind_address = "127.0.0.1";
    options.server.http.max_connections = 4000;
    BroadcastState state(options);
    auto status = state.start(std::make_shared<Session>(), 0, true, "127.0.0.1");
    if (!status) return;
    const std::uint16_t port = status->port;
    // 200 listeners counting chat messages (ids in order) on their own sockets.
    constexpr int kViewers = 200;
    std::vector<std::vector<std::uint64_t>> ids(kViewers);
    std::atomic<bool> done{false};
    std::vector<std::jthread> listeners;
    // Thread t owns viewers t, t + 8, t + 16 and so on, 25 each. No two threads touch the same
    // list of ids, so none needs a lock.
    for (int t = 0; t < 8; ++t) {
        listeners.emplace_back([&, t] {
            std::vector<int> fds;
            std::vector<std::string> in(kViewers);
            const std::string opening =
                "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
            for (int i = t; i < kViewers; i += 8) {
                const int fd = connect_from(port, (127u << 24) | static_cast<unsigned>(100 + i % 50));
                (void)!send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
                // Replaces the two-second limit of `connect_from`, because each thread polls its
                // sockets in turn and a quiet one must not hold up the other 24.
                timeval tv{0, 20000};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                fds.push_back(fd);
            }
            char buf[1 << 16];
            while (!done.load()) {
                for (std::size_t k = 0; k < fds.size(); ++k) {
                    const int i = t + 8 * static_cast<int>(k);
                    const ssize_t n = recv(fds[k], buf, sizeof buf, 0);
                    if (n <= 0) continue;
                    in[static_cast<std::size_t>(i)].append(buf, static_cast<std::size_t>(n));
                    std::string& s = in[static_cast<std::size_t>(i)];
                    std::size_t at;
                    // Chat messages are small and whole in one frame; find their ids.
                    while ((at = s.find(R"(,"type":"chat"})")) != std::string::npos) {
                        // Searches backwards from the type, so it finds the id nearest to it and
                        // not one from an earlier message in the buffer.
                        const auto id_at = s.rfind(R"("id":)", at);
                        if (id_at != std::string::npos) ids[static_cast<std::size_t>(i)].push_back(std::strtoull(s.c_str() + id_at + 5, nullptr, 10));
                        // 15 is the length of the matched ending, so the buffer then starts right
                        // behind this message.
                        s.erase(0, at + 15);
                    }
                    // Other messages never match and would pile up. Keeping the last 4,096 bytes
                    // preserves a chat message that is still arriving.
                    if (s.size() > (1u << 20)) s.erase(0, s.size() - 4096);
                }
            }
            for (int fd : fds) close(fd);
        });
    }
    while (state.status().viewers < kViewers) std::this_thread::sleep_for(10ms);
    const double rss0 = rss_mib();
    constexpr int kClients = 100;
    std::mutex mutex;
    std::map<int, std::vector<Clock::time_point>> accepted;
    std::atomic<long> posts{0};
    const auto t0 = Clock::now();
    {
        std::vector<std::jthread> posters;
        for (int c = 0; c < kClients; ++c) {
            posters.emplace_back([&, c] {
                int n = 0;
                while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
                    const int s = exchange(port, (127u << 24) | (1u << 16) | static_cast<unsigned>(c + 1), chat_request(c, n++));
                    ++posts;
                    if (s == 200) {
                        std::lock_guard lock(mutex);
                        accepted[c].push_back(Clock::now());
                    }
                }
            });
        }
    }
    const double rss1 = rss_mib();
    const auto op0 = Clock::now();
    const bool op = static_cast<bool>(state.post_operator_message("Arbiter", "enough"));
    const double op_ms = std::chrono::duration<double, std::milli>(Clock::now() - op0).count();
    std::size_t total = 0;
    // Keeps this starting value when no client had two posts accepted.
    double min_gap = 1e9;
    for (const auto& [c, times] : accepted) {
        total += times.size();
        for (std::size_t i = 1; i < times.size(); ++i) min_gap = std::min(min_gap, std::chrono::duration<double>(times[i] - times[i - 1]).count());
    }
    std::this_thread::sleep_for(1s);
    done = true;
    // Joins the listeners, which end because `done` was set just before; only then are their ids
    // final.
    listeners.clear();
    int complete = 0;
    for (const auto& v : ids) {
        // Sorted with no equal neighbours means strictly rising, so no id came twice. Together
        // with the matching count this shows that nothing was lost.
        bool ordered = std::is_sorted(v.begin(), v.end()) && std::adjacent_find(v.begin(), v.end()) == v.end();
        if (ordered && v.size() == total + (op ? 1 : 0)) ++complete;
    }
    // A 30-second flood has a budget of 310 posts.
    const double budget = 10 + 10.0 * seconds;
    fmt::print("chat flood: {} clients, {} s, {} posts sent, {} accepted (budget {:.0f}), smallest spacing of a client {:.2f} s, "
               "{} of {} viewers got every accepted message once in order, operator post {} in {:.2f} ms, RSS {:.1f} -> {:.1f} MiB\n",
               kClients, seconds, posts.load(), total, budget, min_gap, complete, kViewers, op ? "accepted" : "REFUSED",
               op_ms, rss0, rss1);
    // The times are taken when a response has been read, not when the server accepted the post, so
    // 0.05 s is allowed for jitter.
    target("each client's accepted posts at least 2 s apart", min_gap >= 1.95);
    target("accepted posts within the global budget", static_cast<double>(total) <= budget);
    target("every viewer got every accepted message once, in id order", complete == kViewers);
    target("the operator's post goes through at once", op && op_ms < 50);
    target("RSS flat (within 8 MiB)", rss1 - rss0 < 8);
    (void)state.stop();
}

// Two loads on one server: first a mass of connections from a single address, then many slow ones
// while an ordinary client is timed.
void connections() {
    BroadcastOptions options;
    options.bind_address = "127.0.0.1";
    BroadcastState state(options);
    auto status = state.start(std::make_shared<Session>(), 0, true, "127.0.0.1");
    if (!status) return;
    const std::uint16_t port = status->port;
    // 2,000 connects from one address, all held open.
    std::vector<int> held;
    const std::uint32_t one = (127u << 24) | (2u << 16) | 1u;
    for (int i = 0; i < 2000; ++i) {
        // The kernel can complete a handshake before the server turns the connection away, so a
        // successful connect does not yet mean it was kept.
        const int fd = connect_from(port, one);
        if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(500ms);
    int open = 0;
    for (int fd : held) {
        char c;
        timeval tv{0, 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = recv(fd, &c, 1, 0);
        // A read that times out means the connection is still open. End of stream or any other
        // error means the server has closed it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
    }
    for (int fd : held) close(fd);
    fmt::print("connections: 2,000 connects from one address leave {} open\n", open);
    target("at most 16 left open", open <= 16);

    // 300 connections from 30 addresses sending one header byte per second,
    // while GET "/" from another address is timed.
    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::vector<double> closed_at;
    std::mutex closed_mutex;
    const auto t0 = Clock::now();
    std::vector<std::jthread> slow;
    for (int t = 0; t < 10; ++t) {
        slow.emplace_back([&, t] {
            std::vector<int> fds;
            for (int i = t; i < 300; i += 10) fds.push_back(connect_from(port, (127u << 24) | (3u << 16) | static_cast<unsigned>(1 + i % 30)));
            // Has no closing blank line, so the header never completes, and at one byte per second
            // it outlasts the 13 seconds measured.
            const std::string line = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
            std::vector<bool> gone(fds.size(), false);
            for (std::size_t k = 0; k < line.size() && !stop.load(); ++k) {
                for (std::size_t j = 0; j < fds.size(); ++j) {
                    if (gone[j] || fds[j] < 0) continue;
                    // The first byte sent after the server closes may still be taken by the
                    // kernel, and only a later send fails. A close can therefore be noticed a
                    // second or more late, which the upper bound of 12.5 s below allows for.
                    if (send(fds[j], &line[k], 1, MSG_NOSIGNAL) != 1) {
                        gone[j] = true;
                        ++closed;
                        std::lock_guard lock(closed_mutex);
                        closed_at.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                    }
                }
                std::this_thread::sleep_for(1s);
            }
            for (int fd : fds) close(fd);
        });
    }
    std::vector<double> get_ms;
    // Runs past the 10 s header time-out, so the timed requests cover both the waiting and the
    // moment when the slow connections are closed.
    while (Clock::now() - t0 < 13s) {
        const auto a = Clock::now();
        exchange(port, (127u << 24) | (4u << 16) | 1u, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        get_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        std::this_thread::sleep_for(20ms);
    }
    stop = true;
    // Joins the senders, after which `closed_at` can be read without its mutex.
    slow.clear();
    const double first = closed_at.empty() ? -1 : *std::min_element(closed_at.begin(), closed_at.end());
    const double last = closed_at.empty() ? -1 : *std::max_element(closed_at.begin(), closed_at.end());
    fmt::print("slow headers: 300 connections, {} closed by the server between {:.1f} and {:.1f} s; GET \"/\" p99 {:.1f} ms "
               "({} requests)\n", closed.load(), first, last, percentile(get_ms, 0.99), get_ms.size());
    target("slow connections closed at the 10 s header time-out", closed.load() == 300 && first >= 9.5 && last <= 12.5);
    target("GET \"/\" p99 under 50 ms meanwhile", percentile(get_ms, 0.99) < 50);
    (void)state.stop();
}

}  // namespace
}  // namespace vantorelle

// The order matters: the single viewer gives the floor for the crowd, and the crowd run in turn is
// the baseline for the run with 20 silent viewers. The chat flood is capped at 30 seconds even
// when the delivery runs are longer.
int main() {
    using namespace vantorelle;
    raise_descriptor_limit();
    const int seconds = bench_seconds(60);
    const DeliveryFigures floor = delivery(1, 0, seconds);
    print_delivery("delivery, 1 viewer (floor)", floor);
    const DeliveryFigures crowd = delivery(kMaxViewers, 0, seconds);
    print_delivery("delivery, 1,000 viewers", crowd);
    target("p99 within 1.3x of the floor", crowd.p99_ms <= 1.3 * floor.p99_ms);
    target("p99 under 1 s", crowd.p99_ms < 1000);
    target("every viewer greeted once, snapshots in order",
           crowd.greeted == kMaxViewers && crowd.extra_hellos == 0 && crowd.out_of_order == 0);
    target("RSS per viewer at most 64 KiB", crowd.rss_per_viewer_kib <= 64);
    const DeliveryFigures silent = delivery(kMaxViewers, 20, seconds);
    print_delivery("delivery, 20 stop reading", silent);
    fmt::print("  non-readers ended {:.1f} s after they stopped reading\n", silent.non_readers_ended_s);
    target("non-readers ended within the send time-out plus one tick",
           silent.non_readers_ended_s >= 0 && silent.non_readers_ended_s <= 10.75 + 1.0);
    target("others' p99 within 1.1x of the run without them", silent.p99_ms <= 1.1 * crowd.p99_ms);
    target("RSS within that run's plus 8 MiB", silent.rss_mib <= crowd.rss_mib + 8);
    chat_flood(std::min(seconds, 30));
    connections();
    return 0;
}
