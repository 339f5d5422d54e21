// Work that the system offers only as a blocking call (a name lookup), held
// to a deadline: it runs on a thread of its own, and the wait for it ends at
// the deadline or when the program ends. Work given up finishes on its thread
// and its result is dropped there.
#pragma once

#include "platform/system/deadline.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

template <class Result>
std::optional<Result> WithinDeadline(std::function<Result()> work, const Deadline &deadline) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        Result result = work();
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(shared->mutex);
    while (!shared->result) {
        const int ms = deadline.SliceMs();
        if (ms == 0)
            return std::nullopt;
        shared->done.wait_for(hold, std::chrono::milliseconds(ms));
    }
    return std::move(shared->result);
}
