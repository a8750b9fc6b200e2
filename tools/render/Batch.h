#pragma once

#include <JuceHeader.h>

#include <functional>
#include <mutex>
#include <vector>

namespace Render
{
// Everything the renders say while they run, from any thread: notes and failures on stderr, output paths on
// stdout, and progress on stderr. One render shows whole percentages once it is long enough to be worth it (an
// updating line on a terminal, a line per tenth in a log), as it always has; several show every file's and the
// overall progress in one status line on a terminal, and in a log a line per tenth of a long file and one per
// finished file, each with the overall progress.
class Console
{
public:
    explicit Console(juce::StringArray jobNames);

    void note(const juce::String& message);
    void failure(const juce::String& message);
    void printOutputPath(const juce::String& path);

    // A job's progress in samples: its total once it has started, then how far it is.
    void started(int job, juce::int64 totalSamples, double sampleRate);
    void advanced(int job, juce::int64 doneSamples);
    // Done with the job, rendered or failed.
    void finished(int job, bool succeeded);

private:
    struct JobProgress
    {
        juce::int64 total = 0;
        juce::int64 done = 0;
        bool showsSteps = false; // long enough for progress of its own
        int shownPercent = 0;
        bool running = false;
        bool finished = false;
    };

    static int percentOf(const JobProgress& job);
    int overallPercent() const;
    juce::String statusLine() const;
    void printLine(const juce::String& line);
    void drawStatus(bool evenIfRecent);

    const juce::StringArray names;
    const bool terminal;
    std::mutex lock;
    std::vector<JobProgress> jobs;
    int finishedCount = 0;
    bool statusShown = false;
    juce::uint32 lastDrawn = 0;
};

// Runs jobs 0 ... numJobs - 1 on up to `threads` threads at once (the calling one included). A job reports
// failure by throwing Failure; the others go on. Returns the number that failed.
int runJobs(int numJobs, int threads, const std::function<void(int job)>& render, Console& console);
} // namespace Render
