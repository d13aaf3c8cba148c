// examples/lanterns/band_pool.h: a pool of std::thread workers that runs one job
// on numbered bands (of a frame's rows) and returns when all are done, with the
// caller's thread working too. Which thread takes which band must change nothing
// that the job writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs a job on bands 0..n-1 on its threads and the caller's, and returns when
// every band is done. Which thread takes which band changes nothing drawn.
class band_pool {
public:
    explicit band_pool(unsigned threads) {
        for (unsigned i = 1; i < threads; i++) workers_.emplace_back([this] { work(); });
    }
    ~band_pool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    unsigned threads() const { return (unsigned)workers_.size() + 1; }

    void run(int bands, std::function<void(int)> job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            job_ = std::move(job);
            bands_ = bands;
            next_ = 0;
            done_ = 0;
            round_++;
        }
        wake_.notify_all();
        take_bands();
        std::unique_lock<std::mutex> hold(lock_);
        finished_.wait(hold, [this] { return done_ == bands_; });
    }

private:
    void take_bands() {
        for (int band; (band = next_.fetch_add(1)) < bands_;) {
            job_(band);
            std::lock_guard<std::mutex> hold(lock_);
            if (++done_ == bands_) finished_.notify_one();
        }
    }
    void work() {
        unsigned seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [&] { return stopping_ || round_ != seen; });
                if (stopping_) return;
                seen = round_;
            }
            take_bands();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable wake_, finished_;
    std::function<void(int)> job_;  // set under lock_ before a round begins
    std::atomic<int> next_{0};
    int bands_ = 0, done_ = 0;      // under lock_
    unsigned round_ = 0;
    bool stopping_ = false;
};
