// The frame loop shared by the exports: frames handed out one by one to a thread per core.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace quorvant {

template <class State>
bool forEachFrameInParallel(const FrameRange& range, const std::function<State()>& makeState,
                            const std::function<bool(State&, int frame)>& work) {
    std::atomic<int> next{range.first};
    std::atomic<bool> stopped{false};
    const auto run = [&] {
        State state = makeState();
        for (int n = next++; n <= range.last && !stopped; n = next++) {
            if (!work(state, n)) stopped = true;
        }
    };
    const int frames = range.last - range.first + 1;
    const int threads = std::max(1, std::min<int>(static_cast<int>(std::thread::hardware_concurrency()), frames));
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) helpers.emplace_back(run);
    run();
    for (std::thread& t : helpers) t.join();
    return !stopped;
}

}  // namespace quorvant
