#pragma once

#include <JuceHeader.h>

#include <atomic>

// What the processor tells its host beyond audio and parameter values it sets itself.

// The reverb's tail as the host should see it: how long the output can go on after the input stops, in seconds,
// on top of the latency. Follows TAIL_ID and PREDELAY_ID from whichever thread sets them, and tells the host,
// from the message thread, when an edit has changed it.
// getTailSeconds() may be called from any thread.
class TailReporter : private juce::AudioProcessorValueTreeState::Listener, private juce::AsyncUpdater
{
public:
    explicit TailReporter(juce::AudioProcessor& processorToNotify);
    ~TailReporter() override;

    // Starts following the two parameters; call once, after they are registered.
    void follow(juce::AudioProcessorValueTreeState& state);

    // The Shimmer's frames last a fixed number of samples, so the tail depends on the rate too.
    void setSampleRate(double sampleRate);

    double getTailSeconds() const noexcept { return tailSeconds.load(); }

    // The tail in seconds for a tail and pre-delay in milliseconds at a sample rate.
    static double tailSecondsFor(double tailMs, double preDelayMs, double sampleRate);

    // While a host restores a whole state it asks for everything again afterwards, and a "state changed"
    // report would only mark the project it just opened as modified: changes in this scope are not reported.
    class ScopedRestore
    {
    public:
        explicit ScopedRestore(TailReporter& reporterToQuieten);
        ~ScopedRestore();

    private:
        TailReporter& reporter;
        JUCE_DECLARE_NON_COPYABLE(ScopedRestore)
    };

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    void update(bool reportChange);

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState* state = nullptr;
    std::atomic<float>* tailMs = nullptr;
    std::atomic<float>* preDelayMs = nullptr;
    std::atomic<double> sampleRate{44100.0};
    std::atomic<double> tailSeconds{0.0};
    std::atomic<int> restoresInProgress{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TailReporter)
};

// The latency the host compensates: LATENCY_ID's choice of 4096 samples or none. Follows the parameter from
// whichever thread sets it and tells the host through the processor's setLatencySamples(), on the message
// thread: at once when the change comes from there, otherwise as soon as that thread runs.
class LatencyReporter : private juce::AudioProcessorValueTreeState::Listener, private juce::AsyncUpdater
{
public:
    explicit LatencyReporter(juce::AudioProcessor& processorToNotify);
    ~LatencyReporter() override;

    // Starts following the parameter, and sets the processor's latency to what it says; call once, after the
    // parameters are registered, on the message thread.
    void follow(juce::AudioProcessorValueTreeState& state);

    // The latency the parameter asks for, in samples; any thread.
    int getLatencySamples() const noexcept { return latency.load(); }

    // Sets the processor's latency to it now, from the thread that prepares the processor, which may be another
    // than the message thread (a report still on its way then finds it set).
    void reportNow();

    static int latencyFor(float choice);

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState* state = nullptr;
    std::atomic<int> latency{0};
    // The processor's latency is a plain field: the threads that set it take turns.
    juce::CriticalSection reportLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LatencyReporter)
};

// LV2 hosts learn a parameter's value only from the plug-in's messages, and JUCE's LV2 client sends one only for
// a parameter whose change was announced to the processor's listeners: without this a host shows zeros for
// values it never saw change. Announces every parameter's current value when the processor runs as an LV2; does
// nothing in any other format, whose hosts read the values themselves.
void announceParameterValuesToLv2Host(juce::AudioProcessor& processor);
