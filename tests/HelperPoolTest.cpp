// The helper threads every instance shares: jobs start all together or not at all, a job that throws is reported
// and leaves the pool working, and the process has one pool however many instances run.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "AudioDev/HelperPool.h"
#include "PluginProcessor.h"
#include "TemporaryHome.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using AudioDev::HelperPool;

namespace
{
// Jobs that wait for each other: each returns only once all of them have started, so they finish only if they
// run side by side.
std::vector<std::function<void()>> meetingJobs(int count, std::atomic<int>& started)
{
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back(
            [&started, count]
            {
                ++started;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (started.load() < count && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            });
    return jobs;
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        names.push_back(task.getChildFile("comm").loadFileAsString().trim().toStdString());
    return names;
}
} // namespace

TEST(HelperPool, JobsStartAllTogetherOrNotAtAll)
{
    HelperPool pool(3);
    std::atomic<int> started{0};
    HelperPool::Run run;
    ASSERT_TRUE(pool.tryStart(run, meetingJobs(3, started)));

    // Every thread is busy until those jobs return: more jobs are refused, none of them started.
    std::atomic<int> more{0};
    HelperPool::Run refused;
    EXPECT_FALSE(pool.tryStart(refused, meetingJobs(1, more)));
    ASSERT_TRUE(run.waitUntilDone(10000));
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(more.load(), 0);
    EXPECT_EQ(run.getError(), nullptr);

    HelperPool::Run tooMany;
    EXPECT_FALSE(pool.tryStart(tooMany, meetingJobs(4, more)));
    HelperPool none(0);
    EXPECT_FALSE(none.tryStart(tooMany, meetingJobs(1, more)));
    EXPECT_EQ(more.load(), 0);
}

TEST(HelperPool, AJobThatThrowsIsReportedAndThePoolGoesOn)
{
    HelperPool pool(2);
    for (int round = 0; round < 3; ++round)
    {
        std::atomic<int> finished{0};
        HelperPool::Run run;
        ASSERT_TRUE(pool.tryStart(run, {[] { throw std::runtime_error("job failed"); }, [&finished] { ++finished; }}));
        ASSERT_TRUE(run.waitUntilDone(10000));
        ASSERT_NE(run.getError(), nullptr);
        EXPECT_THROW(std::rethrow_exception(run.getError()), std::runtime_error);
        EXPECT_EQ(finished.load(), 1);
    }
}

// Instances have one thread of their own (the worker) beside the shared pool, which is never larger than the
// number of cores: 2 to 16 instances add at most 14 threads, and every thread's name fits the 15 characters
// Linux shows.
TEST(HelperPool, InstancesShareOnePoolAndHaveOneThreadEach)
{
    TemporaryHome home;
    EXPECT_LE(HelperPool::shared().getNumThreads(), (int)std::max(1u, std::thread::hardware_concurrency()));

    std::vector<std::unique_ptr<Template01AudioProcessor>> instances;
    const auto addInstances = [&instances](int count)
    {
        while ((int)instances.size() < count)
        {
            instances.push_back(std::make_unique<Template01AudioProcessor>());
            instances.back()->prepareToPlay(48000.0, 512);
        }
    };
    addInstances(2);
    const auto withTwo = threadNames().size();
    addInstances(16);
    const auto names = threadNames();
    EXPECT_LE(names.size(), withTwo + 14);

    for (const char* name : {"Brimvale worker", HelperPool::threadName})
    {
        EXPECT_LE(std::string(name).size(), 15u);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "Brimvale worker"), 16);
}
