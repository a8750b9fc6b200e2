#pragma once

#include <JuceHeader.h>

#include <functional>

// Owns the value-tree state with every parameter and queues the IDs of parameters whose value changed,
// so that the engine only ever sees changes on the audio thread, at the top of a block.
class ParameterManager : public juce::AudioProcessorValueTreeState::Listener
{
public:
    class CallbackListener
    {
    public:
        virtual ~CallbackListener() = default;
        // Reads the parameter's current value; must never set a parameter (the queue is being drained).
        virtual void onParameterChanged(juce::String parameterID) = 0;
    };

    ParameterManager(juce::AudioProcessor& processor, CallbackListener* callback);
    ~ParameterManager() override;

    // Registers one parameter and queues its ID, so the first drain delivers every initial value.
    // Empty text functions are replaced by the default float formatter and parser.
    void addNew(juce::String parameterID, juce::String name, juce::String label,
                juce::NormalisableRange<float> range, float defaultValue,
                std::function<juce::String(float)> valueToText = nullptr,
                std::function<float(const juce::String&)> textToValue = nullptr);

    // Any thread: queues the ID once, at the position of its first change since the last drain.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Audio thread only: delivers and clears the queue, or does nothing if a writer holds the lock.
    void update();

    // Sets a parameter the way a user's edit reaches the host: one whole change gesture (begin, the new
    // normalised value, end), so a host recording touch automation takes it down. Message thread.
    static void setAsCompleteGesture(juce::AudioProcessorParameter& parameter, float normalisedValue);

    juce::AudioProcessorValueTreeState valueTreeState;

private:
    juce::StringArray pendingIDs;
    juce::CriticalSection pendingLock;
    CallbackListener* const callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterManager)
};
