// Threads that may wait for one another for ever (a lock-order fault): each
// body runs on a thread of its own, and the test learns within a bound
// whether they all returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrix::test {

// Runs every body on a thread of its own and joins them. When they have not
// all returned within `bound` they wait for one another: `report` tells how
// far they got, and the process ends, since such threads can never be joined.
inline void RunWithin(std::chrono::seconds bound, const std::vector<std::function<void()>>& bodies,
                      const std::function<void()>& report) {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
        threads.emplace_back([&, body] {
            body();
            std::lock_guard<std::mutex> hold(mutex);
            ++done;
            finished.notify_all();
        });
    std::unique_lock<std::mutex> hold(mutex);
    if (!finished.wait_for(hold, bound, [&] { return done == bodies.size(); })) {
        std::fprintf(stderr, "deadlock: the threads still wait after %lld s: ",
                     static_cast<long long>(bound.count()));
        report();
        std::fputc('\n', stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    hold.unlock();
    for (auto& thread : threads)
        thread.join();
}

} // namespace tavrix::test
