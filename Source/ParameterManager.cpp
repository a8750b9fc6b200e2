#include "ParameterManager.h"

ParameterManager::ParameterManager(juce::AudioProcessor& processor, CallbackListener* callbackToUse)
    : valueTreeState(processor, nullptr), callback(callbackToUse)
{
}

ParameterManager::~ParameterManager() = default;

void ParameterManager::addNew(juce::String parameterID, juce::String name, juce::String label,
                              juce::NormalisableRange<float> range, float defaultValue,
                              std::function<juce::String(float)> valueToText,
                              std::function<float(const juce::String&)> textToValue)
{
    if (!valueToText)
        valueToText = [](float value) { return juce::String(value); };
    if (!textToValue)
        textToValue = [](const juce::String& text) { return text.getFloatValue(); };

    const auto attributes = juce::AudioProcessorValueTreeStateParameterAttributes()
                                .withLabel(label)
                                .withStringFromValueFunction([valueToText](float value, int) { return valueToText(value); })
                                .withValueFromStringFunction(std::move(textToValue));
    valueTreeState.createAndAddParameter(std::make_unique<juce::AudioProcessorValueTreeState::Parameter>(
        juce::ParameterID(parameterID, 1), name, range, defaultValue, attributes));

    valueTreeState.addParameterListener(parameterID, this);

    // Registration happens in the processor's constructor, before any other thread can reach the queue.
    pendingIDs.add(parameterID);
}

void ParameterManager::parameterChanged(const juce::String& parameterID, float)
{
    const juce::ScopedLock lock(pendingLock);
    pendingIDs.addIfNotAlreadyThere(parameterID);
}

void ParameterManager::update()
{
    const juce::ScopedTryLock lock(pendingLock);
    if (!lock.isLocked())
        return;

    for (const auto& parameterID : pendingIDs)
        callback->onParameterChanged(parameterID);

    // Keep the list's storage: freeing it here would put a heap call on the audio thread, and writers
    // would allocate it again on the next change.
    pendingIDs.clearQuick();
}

void ParameterManager::setAsCompleteGesture(juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalisedValue);
    parameter.endChangeGesture();
}
