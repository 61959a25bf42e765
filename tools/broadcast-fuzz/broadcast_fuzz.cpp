// One fuzz input: a connection's bytes to the spectator server (as a request,
// or as frames after a WebSocket opening). A server that has not closed the
// connection 5 s after the client finished sending is a finding too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "broadcast/wire_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto* target = new vantorelle::testing::WireTarget();
    const std::span<const std::uint8_t> bytes(data, size);
    const bool closed = VT_FUZZ_FRAMES ? target->frames(bytes) : target->request(bytes);
    if (!closed) {
        std::fprintf(stderr, "the server kept the connection open\n");
        std::abort();
    }
    return 0;
}
