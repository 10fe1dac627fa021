// The frame loop shared by the exports: frames handed out one by one to a thread per core.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvant {

template <class State>
bool forEachFrameInParallel(const FrameRange& range, const std::function<State()>& makeState,
                            const std::function<bool(State&, int frame)>& work) {
    std::atomic<int> next{range.first};
    std::atomic<bool> stopped{false};
    // An exception (an allocation that failed) stops every thread and is raised again on the caller's.
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            State state = makeState();
            for (int n = next++; n <= range.last && !stopped; n = next++) {
                if (!work(state, n)) stopped = true;
            }
        } catch (...) {
            stopped = true;
            std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    const int frames = range.last - range.first + 1;
    const int threads = std::max(1, std::min<int>(static_cast<int>(std::thread::hardware_concurrency()), frames));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones there are share the frames
        }
    }
    run();
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
    return !stopped;
}

}  // namespace quorvant
