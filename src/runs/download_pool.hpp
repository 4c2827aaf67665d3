// Downloads beside a worker's loop: a slow or stalled download must never
// hold up the submissions and the polling of the other prompts. A few threads
// take tasks in order; each finished task's result waits until the worker
// collects it on its own thread (where the browser may be used again).
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace clipmill::runs {

template <typename Result>
class DownloadPool {
public:
    // Throws std::system_error when a thread cannot be created, once the
    // threads already started have ended (a joinable thread left behind
    // would end the whole program).
    explicit DownloadPool(int threads) {
        try {
            for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
        } catch (...) {
            close();
            throw;
        }
    }
    ~DownloadPool() { close(); }
    DownloadPool(const DownloadPool&) = delete;
    DownloadPool& operator=(const DownloadPool&) = delete;

    void submit(std::function<Result()> task) {
        {
            std::lock_guard hold(mutex_);
            tasks_.push_back(std::move(task));
            ++pending_;
        }
        wake_.notify_one();
    }
    // Results of the tasks finished since the last call, in finishing order.
    std::vector<Result> collect() {
        std::lock_guard hold(mutex_);
        std::vector<Result> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
        done_.clear();
        pending_ -= static_cast<int>(out.size());
        return out;
    }
    // Tasks submitted and not yet collected.
    int pending() const {
        std::lock_guard hold(mutex_);
        return pending_;
    }
    // Blocks until every submitted task has finished (its result still to collect).
    void wait_idle() {
        std::unique_lock hold(mutex_);
        idle_.wait(hold, [this] { return running_ == 0 && tasks_.empty(); });
    }
    // The flag tasks pass to their downloads, so a stop ends them at once.
    const std::atomic<bool>& cancel_flag() const { return cancel_; }
    void cancel() { cancel_ = true; }
    bool cancelled() const { return cancel_.load(); }

private:
    void close() {
        {
            std::lock_guard hold(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    void serve() {
        for (;;) {
            std::function<Result()> task;
            {
                std::unique_lock hold(mutex_);
                wake_.wait(hold, [this] { return closing_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
                ++running_;
            }
            Result r = task();
            {
                std::lock_guard hold(mutex_);
                done_.push_back(std::move(r));
                --running_;
            }
            idle_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<Result()>> tasks_;
    std::deque<Result> done_;
    int running_ = 0;
    int pending_ = 0;
    bool closing_ = false;
    std::atomic<bool> cancel_{false};
    std::vector<std::thread> threads_;
};

}  // namespace clipmill::runs
