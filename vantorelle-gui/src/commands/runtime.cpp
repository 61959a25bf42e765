/*
 * Jobs run on two io_context pools, each with its own queue and threads. The work guards exist
 * before the first thread starts, because run() returns as soon as its context has no work left.
 * Shutdown drops the guards in the order in which jobs are handed on.
 */
#include "commands/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace vantorelle {

CommandRuntime::CommandRuntime() : CommandRuntime(Sizes{}) {}

CommandRuntime::CommandRuntime(Sizes sizes)
    : tasks_guard_(std::make_unique<Guard>(tasks_.get_executor())),
      blocking_guard_(std::make_unique<Guard>(blocking_.get_executor())) {
    start(tasks_, std::max<std::size_t>(sizes.tasks, 1), "vt-task-", task_threads_);
    start(blocking_, std::max<std::size_t>(sizes.blocking, 1), "vt-blocking-", blocking_threads_);
}

void CommandRuntime::start(boost::asio::io_context& context, std::size_t count, const std::string& prefix,
                           std::vector<std::thread>& threads) {
    for (std::size_t i = 0; i < count; ++i) {
        threads.emplace_back([&context, name = prefix + std::to_string(i)] {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            context.run();
        });
    }
}

CommandRuntime::~CommandRuntime() {
    // The blocking guard is still held here: a task that is finishing may post blocking work, and
    // the blocking threads must not have left run() by then.
    tasks_guard_.reset();
    for (std::thread& t : task_threads_) t.join();
    blocking_guard_.reset();
    for (std::thread& t : blocking_threads_) t.join();
}

void CommandRuntime::post_task(std::function<void()> job) { boost::asio::post(tasks_, std::move(job)); }

void CommandRuntime::post_blocking(std::function<void()> job) { boost::asio::post(blocking_, std::move(job)); }

}  // namespace vantorelle
