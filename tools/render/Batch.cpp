/*
 * Runs render jobs on several threads and funnels everything they report through one set of locked
 * progress records. Each thread in runJobs takes the next job number, and whether the render
 * returns or throws a handled exception, the job ends in Console::finished. The public reporting
 * methods take the mutex and the private ones count on it being held, because std::mutex cannot be
 * locked twice by one thread. The calls for a job go started, advanced, finished.
 */
#include "Batch.h"

#include "Failure.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace Render
{
namespace
{
// Renders of files shorter than this finish too quickly for progress to be worth printing.
constexpr double kProgressAfterSeconds = 20.0;
// A terminal's status line is redrawn at most this often.
constexpr juce::uint32 kRedrawMilliseconds = 100;
constexpr int kDefaultTerminalWidth = 80;

int terminalWidth()
{
    winsize size{};
    // A terminal may report zero columns, which would leave no room for a line, so that counts as
    // unknown too.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultTerminalWidth;
}
} // namespace

// Sizes the records from the member names, which is initialised first; the parameter has already
// been moved from by then.
Console::Console(juce::StringArray jobNames)
    : names(std::move(jobNames)), terminal(isatty(STDERR_FILENO) != 0), jobs(static_cast<size_t>(names.size()))
{
}

void Console::note(const juce::String& message)
{
    const std::lock_guard<std::mutex> guard(lock);
    printLine(juce::String(kProgramName) + ": note: " + message);
}

void Console::failure(const juce::String& message)
{
    const std::lock_guard<std::mutex> guard(lock);
    printLine(juce::String(kProgramName) + ": " + message);
}

void Console::printOutputPath(const juce::String& path)
{
    const std::lock_guard<std::mutex> guard(lock);
    // Standard output may be the same terminal: the status line makes way and comes back below.
    if (statusShown)
        std::fputs("\r\033[K", stderr);
    // std::endl flushes, so the path is out before the status line is drawn again through the
    // other stream.
    std::cout << path << std::endl;
    if (statusShown)
        std::fprintf(stderr, "%s", statusLine().toRawUTF8());
    std::fflush(stderr);
}

void Console::started(int job, juce::int64 totalSamples, double sampleRate)
{
    const std::lock_guard<std::mutex> guard(lock);
    auto& progress = jobs[static_cast<size_t>(job)];
    // At least 1, so that an empty file cannot cause a division by zero in percentOf.
    progress.total = std::max<juce::int64>(1, totalSamples);
    // At 48000 Hz, a job needs more than 960000 samples to show steps.
    progress.showsSteps = static_cast<double>(totalSamples) > kProgressAfterSeconds * sampleRate;
    progress.running = true;
    drawStatus(true);
}

void Console::advanced(int job, juce::int64 doneSamples)
{
    const std::lock_guard<std::mutex> guard(lock);
    auto& progress = jobs[static_cast<size_t>(job)];
    progress.done = doneSamples;
    const int percent = percentOf(progress);
    const int step = terminal ? 1 : 10;
    // Integer division sorts percentages into bands: in a log, going from 19 to 21 changes band 1
    // to 2 and prints, while 21 to 29 stays silent.
    if (percent / step == progress.shownPercent / step)
        return;
    progress.shownPercent = percent;

    if (names.size() == 1)
    {
        if (!progress.showsSteps)
            return;
        // The fixed width of the number lets each redraw cover the last one without clearing the
        // line.
        std::fprintf(stderr, terminal ? "\r%s: %3d%%" : "%s: %d%%\n", kProgramName, percent);
        if (terminal && percent == 100)
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    else if (terminal)
        drawStatus(false);
    else if (progress.showsSteps && percent < 100)
        printLine(juce::String(kProgramName) + ": " + names[job] + " " + juce::String(percent) + "%, " +
                  juce::String(overallPercent()) + "% of all");
}

void Console::finished(int job, bool succeeded)
{
    const std::lock_guard<std::mutex> guard(lock);
    auto& progress = jobs[static_cast<size_t>(job)];
    // Set before any percentage is computed, so the lines below already count this job as
    // complete.
    progress.finished = true;
    progress.running = false;
    ++finishedCount;
    if (names.size() == 1)
        return;
    if (!terminal)
        printLine(juce::String(kProgramName) + ": " + names[job] + (succeeded ? " done, " : " failed, ") +
                  juce::String(finishedCount) + " of " + juce::String(names.size()) + " files finished, " +
                  juce::String(overallPercent()) + "% of all");
    drawStatus(true);
    if (terminal && finishedCount == names.size())
    {
        std::fputc('\n', stderr);
        // The status line now stands as ordinary output, so later messages must not erase or
        // repeat it.
        statusShown = false;
    }
}

// A failed job counts as 100 too, so the overall figure can still reach 100.
int Console::percentOf(const JobProgress& job)
{
    if (job.finished)
        return 100;
    return job.total > 0 ? static_cast<int>(100 * job.done / job.total) : 0;
}

// A plain mean that ignores file lengths: jobs at 50, 100 and 0 percent give 50.
int Console::overallPercent() const
{
    int sum = 0;
    for (const auto& job : jobs)
        sum += percentOf(job);
    return sum / static_cast<int>(jobs.size());
}

juce::String Console::statusLine() const
{
    juce::String line = juce::String(kProgramName) + ": " + juce::String(overallPercent()) + "% of " +
                        juce::String(names.size()) + " files, " + juce::String(finishedCount) + " finished";
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].running)
            line << " | " << names[static_cast<int>(i)] << " " << percentOf(jobs[i]) << "%";
    // One column short of the width, since a wrapped line would leave remains that clearing a
    // single row misses.
    return line.substring(0, terminalWidth() - 1);
}

// A line of its own; on a terminal the status line is cleared first and drawn again below it.
void Console::printLine(const juce::String& line)
{
    if (statusShown)
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "%s\n", line.toRawUTF8());
    if (statusShown)
        std::fprintf(stderr, "%s", statusLine().toRawUTF8());
    std::fflush(stderr);
}

void Console::drawStatus(bool evenIfRecent)
{
    if (!terminal || names.size() == 1)
        return;
    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction stays right when the millisecond counter wraps: 50 minus 4294967246
    // gives 100.
    if (!evenIfRecent && now - lastDrawn < kRedrawMilliseconds)
        return;
    lastDrawn = now;
    std::fprintf(stderr, "\r\033[K%s", statusLine().toRawUTF8());
    std::fflush(stderr);
    statusShown = true;
}

int runJobs(int numJobs, int threads, const std::function<void(int job)>& render, Console& console)
{
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto work = [&]
    {
        for (int job = next++; job < numJobs; job = next++)
        {
            bool succeeded = false;
            try
            {
                render(job);
                succeeded = true;
            }
            catch (const Failure& failure)
            {
                console.failure(failure.message);
            }
            catch (const std::exception& exception)
            {
                // An exception leaving a thread's function would end the whole program.
                console.failure("internal error: " + juce::String(exception.what()));
            }
            if (!succeeded)
                ++failed;
            console.finished(job, succeeded);
        }
    };

    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread works as well: 4 threads and 3 jobs start 2
    // workers.
    for (int i = 1; i < std::min(threads, numJobs); ++i)
        workers.emplace_back(work);
    work();
    // The workers use this function's locals by reference, so they must end before it returns; the
    // failure count is final only then.
    for (auto& worker : workers)
        worker.join();
    return failed;
}
} // namespace Render
