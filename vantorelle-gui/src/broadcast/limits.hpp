#pragma once
// The spectator server's limits in one record: the commands use the
// defaults, tests pass smaller or faster ones.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorelle {

struct BroadcastLimits {
    std::uint16_t default_port = 8787;      // reported while no server runs
    int listen_backlog = 128;
    std::size_t fanout_capacity = 256;      // messages a viewer may fall behind
    std::size_t chat_cap = 200;             // stored messages
    std::size_t author_cap = 32;            // code points
    std::size_t text_cap = 500;             // code points
    std::chrono::milliseconds post_interval{2000};  // per client
    std::size_t rate_clients_cap = 4096;    // clients remembered at once
    std::uint32_t global_posts_burst = 10;  // spectator posts at once, over all clients
    std::uint32_t global_posts_per_second = 10;
    // Where `lan_address` "connects" a datagram socket to learn the source
    // address of the default route; nothing is sent there.
    std::string lan_probe_target = "192.0.2.1";
};

}  // namespace vantorelle
