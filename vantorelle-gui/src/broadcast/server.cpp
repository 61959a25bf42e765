#include "broadcast/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "broadcast/service.hpp"
#include "broadcast/shared.hpp"
#include "util/fd.hpp"

namespace vantorelle {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts with accept4 so every connection is close-on-exec from its first
// moment: an engine started meanwhile must never hold a spectator's socket.
class Acceptor {
public:
    Acceptor(asio::io_context& io, int listener) : acceptor_(io) { acceptor_.assign(tcp::v4(), listener); }

    void start() { wait(); }
    void close() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

private:
    void wait() {
        acceptor_.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
            if (ec) return;  // closed by the shutdown
            for (;;) {
                const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;  // EAGAIN: drained; anything else: try again on the next wake
                }
                UniqueFd connection(fd);  // no routes yet: closed at once
            }
            wait();
        });
    }

    tcp::acceptor acceptor_;
};

}  // namespace

void run_broadcast_server(int listener, std::shared_ptr<ShutdownSignal> shutdown,
                          std::shared_ptr<BroadcastShared> shared, std::function<void()> hook) {
    UniqueFd owned(listener);
    try {
        if (hook) hook();
        asio::io_context io(1);
        Acceptor acceptor(io, owned.get());
        owned.release();
        // Declared after the runtime, so it is let go before the runtime goes.
        struct Detach {
            ShutdownSignal& signal;
            ~Detach() { signal.detach(); }
        } detach{*shutdown};
        shutdown->attach([&io, &acceptor] {
            asio::post(io, [&io, &acceptor] {
                acceptor.close();
                io.stop();
            });
        });
        acceptor.start();
        io.run();
    } catch (...) {
        // The server ended by itself; the state shows it as ended.
    }
    shared->running.store(false);
    shared->fanout->close();
}

}  // namespace vantorelle
