#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Owns the value-tree state with every parameter and queues the IDs of parameters whose value changed,
// so that the engine only ever sees changes on the audio thread, at the top of a block.
//
// It also keeps hosts honest about selectors and switches. A host may send such a parameter a normalised value
// between its positions (0.17 for a four-position selector); the parameter snaps it (to 0.33), and that is what
// the engine and the saved state get, but the host goes on showing the value it sent, until a restored state
// tells it otherwise. So every such value is answered, shortly after on the message thread, by announcing the
// position the parameter took.
class ParameterManager : public juce::AudioProcessorValueTreeState::Listener,
                         private juce::AudioProcessorParameter::Listener,
                         private juce::Timer
{
public:
    class CallbackListener
    {
    public:
        virtual ~CallbackListener() = default;
        // Reads the parameter's current value; must never set a parameter (the queue is being drained).
        virtual void onParameterChanged(juce::String parameterID) = 0;
        // After the changes of a restored state have been delivered, in the same update().
        virtual void onStateRestored() = 0;
    };

    ParameterManager(juce::AudioProcessor& processor, CallbackListener* callback);
    ~ParameterManager() override;

    // Registers one parameter and queues its ID, so the first drain delivers every initial value.
    // Empty text functions are replaced by the default float formatter and parser. A parameter of at most
    // kMostSelectorPositions positions counts as a selector or switch (see above). One that is not automatable
    // tells the host so, which then offers it no automation lane.
    void addNew(juce::String parameterID, juce::String name, juce::String label, juce::NormalisableRange<float> range,
                float defaultValue, std::function<juce::String(float)> valueToText = nullptr,
                std::function<float(const juce::String&)> textToValue = nullptr, bool automatable = true);

    // Any thread: queues the ID once, at the position of its first change since the last drain.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Replaces the whole state as one change: no update() delivers part of it, and the one that delivers it
    // then calls onStateRestored(). Any thread, like the writers. treeLock, the caller's lock over the tree, is
    // held meanwhile, taken after the one that keeps announcements and restores apart: an announcement's
    // listeners on the message thread may read the tree.
    void replaceState(const juce::ValueTree& tree, juce::CriticalSection& treeLock);

    // Audio thread only: delivers and clears the queue, or does nothing if a writer holds the lock.
    void update();

    // Sets a parameter the way a user's edit reaches the host: one whole change gesture (begin, the new
    // normalised value, end), so a host recording touch automation takes it down. Message thread.
    static void setAsCompleteGesture(juce::AudioProcessorParameter& parameter, float normalisedValue);

    // Has every parameter's current value announced to the host from the message thread: for values set
    // without telling the host (a program a VST3 host chose on its own thread, see the processor). Any thread.
    //
    // The timer makes what is pending once a whole interval has passed without a new value, and a restore drops
    // it: a VST3 host's state call first hands the plug-in the values it queued (a program among them), then
    // restores, and a value announced in between would reach the plug-in again after the restore.
    void announceAllValuesSoon();
    // A state is about to be restored, which the host reads in full afterwards: nothing from before it is
    // announced. Any thread.
    void dropPendingAnnouncements();

    // Announces at once what is pending: the position of every selector that was sent a value between its
    // positions since the last announcement, and every value after announceAllValuesSoon(), which the timer
    // otherwise makes shortly after; for a host about to save. The framework passes an announcement on to the
    // host only from the message thread. A VST3 host calls from its own UI thread, which is not the message
    // thread while the plug-in runs its own (until an editor is attached): waitForMessageThread has it made
    // there, the caller waiting kSaveWaitMs at most. Not from the audio thread.
    void announceBeforeSave(bool waitForMessageThread);

    static constexpr int kMostSelectorPositions = 5;
    static constexpr int kAnnounceIntervalMs = 50;
    static constexpr int kSaveWaitMs = 500;

    juce::AudioProcessorValueTreeState valueTreeState;

private:
    // A selector or switch, and whether a value off its positions arrived since the last announcement.
    struct Selector
    {
        juce::RangedAudioParameter& parameter;
        std::atomic<float>& value; // the parameter's own units, written by the value-tree state
        std::atomic<bool> offPosition{false};
    };

    // Any thread, the audio thread included: only flags the selector.
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void timerCallback() override;
    // Message thread: announces every value when that is pending, else the positions of the flagged selectors.
    void announcePending();
    bool anythingPending() const;

    juce::StringArray pendingIDs;
    // Guarded by pendingLock, like the queue: restores under way, and a finished one not yet delivered.
    int restoresInProgress = 0;
    bool restorePending = false;
    juce::CriticalSection pendingLock;
    CallbackListener* const callback;
    // Filled while the parameters are registered, before any other thread can reach them; never resized after.
    std::vector<std::unique_ptr<Selector>> selectors;
    std::atomic<bool> anySelectorOffPosition{false};
    std::atomic<bool> allValuesPending{false};
    // Set by a tick of the timer that found something pending, cleared by every new pending value.
    std::atomic<bool> announcementArmed{false};
    // An announcement and a restore never overlap: the host would otherwise be told a mixture of the values
    // from before and after the restore, which it keeps.
    juce::CriticalSection announceLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterManager)
};
