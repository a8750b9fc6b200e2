#include "ParameterManager.h"

ParameterManager::ParameterManager(juce::AudioProcessor& processor, CallbackListener* callbackToUse)
    : valueTreeState(processor, nullptr), callback(callbackToUse)
{
    startTimer(kAnnounceIntervalMs);
}

ParameterManager::~ParameterManager()
{
    stopTimer();
    for (const auto& selector : selectors)
        selector->parameter.removeListener(this);
}

void ParameterManager::addNew(juce::String parameterID, juce::String name, juce::String label,
                              juce::NormalisableRange<float> range, float defaultValue,
                              std::function<juce::String(float)> valueToText,
                              std::function<float(const juce::String&)> textToValue, bool automatable)
{
    if (!valueToText)
        valueToText = [](float value) { return juce::String(value); };
    if (!textToValue)
        textToValue = [](const juce::String& text) { return text.getFloatValue(); };

    const auto attributes =
        juce::AudioProcessorValueTreeStateParameterAttributes()
            .withLabel(label)
            .withStringFromValueFunction([valueToText](float value, int) { return valueToText(value); })
            .withValueFromStringFunction(std::move(textToValue))
            .withAutomatable(automatable);
    valueTreeState.createAndAddParameter(std::make_unique<juce::AudioProcessorValueTreeState::Parameter>(
        juce::ParameterID(parameterID, 1), name, range, defaultValue, attributes));

    valueTreeState.addParameterListener(parameterID, this);

    if (range.interval > 0.0f &&
        (range.end - range.start) / range.interval < static_cast<float>(kMostSelectorPositions))
    {
        auto* parameter = valueTreeState.getParameter(parameterID);
        selectors.push_back(
            std::unique_ptr<Selector>(new Selector{*parameter, *valueTreeState.getRawParameterValue(parameterID)}));
        parameter->addListener(this);
    }

    // Registration happens in the processor's constructor, before any other thread can reach the queue.
    pendingIDs.add(parameterID);
}

void ParameterManager::parameterChanged(const juce::String& parameterID, float)
{
    const juce::ScopedLock lock(pendingLock);
    pendingIDs.addIfNotAlreadyThere(parameterID);
}

void ParameterManager::replaceState(const juce::ValueTree& tree, juce::CriticalSection& treeLock)
{
    // The value-tree state sets the parameters one by one, and each queues its ID. The lock is not held meanwhile:
    // the framework calls parameterChanged() under a lock of its own, which an automation writer on another
    // thread holds while it waits for ours.
    {
        const juce::ScopedLock lock(pendingLock);
        ++restoresInProgress;
    }
    {
        const juce::ScopedLock announcing(announceLock);
        const juce::ScopedLock treeLocked(treeLock);
        dropPendingAnnouncements();
        valueTreeState.replaceState(tree);
    }
    const juce::ScopedLock lock(pendingLock);
    --restoresInProgress;
    restorePending = true;
}

void ParameterManager::update()
{
    // While a state is being restored nothing is delivered, so that none of it arrives without the rest.
    const juce::ScopedTryLock lock(pendingLock);
    if (!lock.isLocked() || restoresInProgress > 0)
        return;

    for (const auto& parameterID : pendingIDs)
        callback->onParameterChanged(parameterID);

    // Keep the list's storage: freeing it here would put a heap call on the audio thread, and writers
    // would allocate it again on the next change.
    pendingIDs.clearQuick();

    if (restorePending)
    {
        restorePending = false;
        callback->onStateRestored();
    }
}

void ParameterManager::setAsCompleteGesture(juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalisedValue);
    parameter.endChangeGesture();
}

void ParameterManager::parameterValueChanged(int parameterIndex, float newValue)
{
    for (const auto& selector : selectors)
    {
        if (selector->parameter.getParameterIndex() != parameterIndex)
            continue;
        // Snapping is a function of the value alone, so this reads nothing another thread writes.
        const auto& parameter = selector->parameter;
        if (parameter.convertTo0to1(parameter.convertFrom0to1(newValue)) != newValue)
        {
            selector->offPosition = true;
            anySelectorOffPosition = true;
            announcementArmed = false;
        }
        return;
    }
}

void ParameterManager::parameterGestureChanged(int, bool) {}

void ParameterManager::timerCallback()
{
    // A tick that finds something pending arms the announcement, the next one makes it, unless a new value came
    // in between.
    if (anythingPending() && announcementArmed.exchange(true))
        announcePending();
}

void ParameterManager::announceAllValuesSoon()
{
    allValuesPending = true;
    announcementArmed = false;
}

void ParameterManager::dropPendingAnnouncements()
{
    allValuesPending = false;
    anySelectorOffPosition = false;
    for (const auto& selector : selectors)
        selector->offPosition = false;
}

bool ParameterManager::anythingPending() const
{
    return anySelectorOffPosition.load() || allValuesPending.load();
}

void ParameterManager::announceBeforeSave(bool waitForMessageThread)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (!anythingPending() || messageManager == nullptr)
        return;
    if (messageManager->isThisTheMessageThread())
    {
        announcePending();
        return;
    }
    if (!waitForMessageThread)
        return;

    // The message thread may be busy, or even wait for the caller (a host that saves on a thread other than its
    // UI thread): the save waits kSaveWaitMs at most for the announcement to start, and one that has not started
    // by then is dropped (the timer makes it). Whichever side takes the handover first decides.
    struct Handover
    {
        std::atomic<bool> taken{false};
        juce::WaitableEvent done;
    };
    auto handover = std::make_shared<Handover>();
    juce::MessageManager::callAsync(
        [this, handover]
        {
            if (handover->taken.exchange(true))
                return;
            announcePending();
            handover->done.signal();
        });
    if (!handover->done.wait(kSaveWaitMs) && handover->taken.exchange(true))
        handover->done.wait();
}

void ParameterManager::announcePending()
{
    const juce::ScopedLock announcing(announceLock);
    // Listeners of the value-tree state hear nothing (each value is the one they have); the host and the
    // editor's attachments hear it.
    if (allValuesPending.exchange(false))
    {
        dropPendingAnnouncements();
        for (auto* parameter : valueTreeState.processor.getParameters())
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
        return;
    }

    if (!anySelectorOffPosition.exchange(false))
        return;
    for (const auto& selector : selectors)
        if (selector->offPosition.exchange(false))
        {
            auto& parameter = selector->parameter;
            parameter.sendValueChangedMessageToListeners(parameter.convertTo0to1(selector->value.load()));
        }
}
