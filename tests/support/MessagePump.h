// Runs the message loop for a while inside a test, as a host's event loop would: timers fire, asynchronous
// updates and callAsync jobs are delivered. Call it on the message thread only.
#pragma once

#include <JuceHeader.h>

namespace juce
{
// JUCE's own step of its Linux event loop (what runDispatchLoopUntil uses, which this build leaves out).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

inline void pumpMessagesFor(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
}
