#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace AudioDev
{
// Threads that help with background work, shared by every user in the process: one pool, started with its first
// user and never larger than the number of cores, instead of threads of each user's own that sleep between jobs.
// A user hands over a few jobs that must run side by side (they may wait for each other's progress) and gets
// them all started at once or none: a job that waits for another job still queued behind it could wait for ever,
// so nothing is queued; a user that gets no threads does the work on its own thread instead.
//
// Never for the audio thread: starting jobs allocates and takes the pool's lock.
class HelperPool
{
public:
    // The process's pool, with one thread per core (at least one, at most maxThreads).
    static HelperPool& shared()
    {
        static HelperPool pool((int)std::clamp(std::thread::hardware_concurrency(), 1u, (unsigned)maxThreads));
        return pool;
    }

    static constexpr int maxThreads = 16;
    // The name the threads show in the system's tools (at most 15 characters on Linux).
    static constexpr const char* threadName = "Brimvale pool";

    explicit HelperPool(int threadCount)
    {
        helpers.reserve((size_t)threadCount);
        for (int i = 0; i < threadCount; ++i)
            helpers.push_back(std::make_unique<Helper>());
        for (auto& helper : helpers)
            helper->thread = std::thread([this, h = helper.get()] { serve(*h); });
    }

    ~HelperPool()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        for (auto& helper : helpers)
            helper->wake.notify_one();
        for (auto& helper : helpers)
            helper->thread.join();
    }

    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    int getNumThreads() const { return (int)helpers.size(); }

    // What the jobs of one start() report back: when they have all returned, and the first exception one threw.
    // Must live until waitUntilDone() has returned true.
    class Run
    {
    public:
        // Waits at most timeoutMs for every job to return; returns whether they all have.
        bool waitUntilDone(int timeoutMs)
        {
            std::unique_lock<std::mutex> guard(runLock);
            return finished.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return running == 0; });
        }

        // The first exception a job threw (null if none), once waitUntilDone() has returned true.
        std::exception_ptr getError() const { return error; }

    private:
        friend class HelperPool;

        void jobReturned(std::exception_ptr thrown)
        {
            // Notified under the lock: once the waiter sees the count at zero this object may be gone.
            const std::lock_guard<std::mutex> guard(runLock);
            if (thrown != nullptr && error == nullptr)
                error = thrown;
            if (--running == 0)
                finished.notify_all();
        }

        std::mutex runLock;
        std::condition_variable finished;
        int running = 0;
        std::exception_ptr error;
    };

    // Starts each of `jobs` on an idle thread of its own, all at once, if that many threads are idle; returns
    // false at once, starting none, if not (or if there are no jobs).
    bool tryStart(Run& run, std::vector<std::function<void()>> jobs)
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (jobs.empty() || stopping || idleCount() < jobs.size())
            return false;
        run.running = (int)jobs.size();
        size_t next = 0;
        for (auto& helper : helpers)
        {
            if (next == jobs.size())
                break;
            if (helper->run != nullptr)
                continue;
            helper->job = std::move(jobs[next++]);
            helper->run = &run;
            helper->wake.notify_one();
        }
        return true;
    }

private:
    struct Helper
    {
        std::thread thread;
        std::condition_variable wake;
        std::function<void()> job;
        Run* run = nullptr; // the run of the job this helper has, null while idle
    };

    size_t idleCount() const
    {
        return (size_t)std::count_if(helpers.begin(), helpers.end(), [](const auto& h) { return h->run == nullptr; });
    }

    void serve(Helper& helper)
    {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), threadName);
#endif
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            helper.wake.wait(guard, [&] { return stopping || helper.job != nullptr; });
            if (helper.job == nullptr)
                return;
            auto job = std::move(helper.job);
            helper.job = nullptr;
            Run* run = helper.run;
            guard.unlock();

            std::exception_ptr thrown;
            try
            {
                job();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }
            job = nullptr;

            // Idle again before the run hears of it, so that the next start finds this thread free.
            guard.lock();
            helper.run = nullptr;
            guard.unlock();
            run->jobReturned(thrown);
            guard.lock();
        }
    }

    std::mutex lock; // guards every helper's job and run, and stopping
    std::vector<std::unique_ptr<Helper>> helpers;
    bool stopping = false;
};
} // namespace AudioDev
