#pragma once
// The shell's asynchronous runtime: a few task threads for the commands that
// may take long (run folders, logs, starting runs), and a separate, bounded
// pool for work that blocks for seconds (engine probes, compliance tests,
// comparing whole logs), so that such work never holds a task thread and a
// poll is never stuck behind it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vantorelle {

class CommandRuntime {
public:
    struct Sizes {
        std::size_t tasks = 4;
        std::size_t blocking = 4;
    };

    // Starts the threads: "vt-task-N" and "vt-blocking-N".
    CommandRuntime();
    explicit CommandRuntime(Sizes sizes);
    // Lets the queued tasks finish, then the blocking work they handed on,
    // and joins every thread.
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    void post_task(std::function<void()> job);
    void post_blocking(std::function<void()> job);

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    static void start(boost::asio::io_context& context, std::size_t count, const std::string& prefix,
                      std::vector<std::thread>& threads);

    boost::asio::io_context tasks_;
    boost::asio::io_context blocking_;
    std::unique_ptr<Guard> tasks_guard_;
    std::unique_ptr<Guard> blocking_guard_;
    std::vector<std::thread> task_threads_;
    std::vector<std::thread> blocking_threads_;
};

}  // namespace vantorelle
