// A JUCE assertion that a test expects and that is not a fault of the plug-in: while one of these lives, a failed
// jassert whose message names its place does not fail the test (see TestMain.cpp).
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class AllowedAssertion
{
public:
    // `place` as JUCE's message gives it: the file name and line, "juce_VST3PluginFormat.cpp:3635".
    explicit AllowedAssertion(std::string placeToAllow) : place(std::move(placeToAllow))
    {
        const std::lock_guard<std::mutex> guard(lock());
        places().push_back(place);
    }

    ~AllowedAssertion()
    {
        const std::lock_guard<std::mutex> guard(lock());
        auto& all = places();
        all.erase(std::find(all.begin(), all.end(), place));
    }

    AllowedAssertion(const AllowedAssertion&) = delete;
    AllowedAssertion& operator=(const AllowedAssertion&) = delete;

    // Any thread: whether a failed assertion's message names an allowed place.
    static bool isAllowed(const std::string& message)
    {
        const std::lock_guard<std::mutex> guard(lock());
        const auto& all = places();
        return std::any_of(all.begin(), all.end(),
                           [&message](const std::string& p) { return message.find(p) != std::string::npos; });
    }

private:
    static std::mutex& lock()
    {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& places()
    {
        static std::vector<std::string> instance;
        return instance;
    }

    const std::string place;
};

// Without an editor open, a VST3 plug-in's JUCE messages run on a thread of its own (JUCE's VST3 wrapper on Linux,
// until a host run loop is attached), and so does its request to restart when its latency changes; JUCE's host
// asserts that the request came from its own message thread, and copes. For tests that change the latency
// through JUCE's VST3 hosting.
inline AllowedAssertion restartRequestedFromThePluginsOwnThread()
{
    return AllowedAssertion("juce_VST3PluginFormat.cpp:3635");
}
