#pragma once

#include <JuceHeader.h>

#include "Components/PresetBar.h"
#include "Components/TavrelComboBoxControl2.h"
#include "Components/TavrelEditBoxControl.h"
#include "Components/TavrelRotaryControl.h"
#include "Components/TavrelRotaryControl2.h"
#include "Components/TavrelSlider2.h"
#include "Components/TavrelSpectrum.h"
#include "Components/TavrelToggleButton.h"
#include "Components/TavrelToggleButtonControl.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// The drag handle in the bottom-right corner of the editor. It looks and behaves exactly like the
// framework's corner resizer; it exists so the editor owns it and can place it itself.
class TavrelResizeCorner : public juce::ResizableCornerComponent
{
public:
    TavrelResizeCorner(juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer);
    ~TavrelResizeCorner() override;

    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TavrelResizeCorner)
};

struct EditorFonts;

// The window's pictures: the background and, while an effect panel is open, the panel's picture over the
// knob field. It lies beneath every control and is buffered at the window's scale, so repainting a control or
// a spectrum view copies its pixels instead of scaling the 1260 x 1308 picture down again; it is drawn anew
// only when the scale or the panel changes.
class EditorBackground : public juce::Component
{
public:
    EditorBackground();
    ~EditorBackground() override;

    void setPictures(const juce::Image& background, const juce::Image& panel);
    void setPanelShown(bool shown);

    void paint(juce::Graphics& g) override;

private:
    juce::Image backgroundPicture;
    juce::Image panelPicture;
    bool panelShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EditorBackground)
};

// The whole user interface, laid out in a fixed 420 x 436 space; the editor window scales it. A 20 ms
// timer keeps the page (main knobs or one effect panel), the enabled effect controls and the preset name
// in step with the plug-in. Tab walks its controls row by row, from the selectors at the top to the preset
// bar at the bottom. Message thread only.
class BrimvaleEditorComponent : public juce::Component, public juce::MultiTimer
{
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 436;
    static constexpr int kRefreshTimerId = 0;
    static constexpr int kRefreshIntervalMs = 20;

    // The preset folders default to the plug-in's own; tests give temporary ones, and built-in presets only
    // where they test them (the editor gives the factory presets).
    explicit BrimvaleEditorComponent(
        Template01AudioProcessor& processor,
        std::vector<std::string> factoryPresetFolders = PresetManager::defaultFactoryFolders(),
        std::string userPresetFolder = PresetManager::defaultUserFolder(), std::vector<PresetText> builtInPresets = {});
    ~BrimvaleEditorComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Screen readers see the component as a group of every shown control, a switched-off effect's too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override;
    // Layout follows the parameters by polling here.
    void timerCallback(int timerID) override;

    // Shows the page that PANEL_OPEN_ID selects (only when it changed) and enables each effect's controls
    // while its power is on.
    void updateGui();

    // The preset bar's actions; the buttons run them when pressed.
    void showPreviousPreset();
    void showNextPreset();
    void openLoadDialog();
    void openSaveDialog();

    // The controls and what the page shows, for tests that use the editor as a user does.
    TavrelSlider2& getShimmerTab() { return shimmerTab; }
    TavrelSlider2& getDetuneTab() { return detuneTab; }
    TavrelSlider2& getDuckerTab() { return duckerTab; }
    TavrelToggleButtonControl& getShimmerPower() { return shimmerPower; }
    TavrelToggleButtonControl& getDetunePower() { return detunePower; }
    TavrelToggleButtonControl& getDuckerPower() { return duckerPower; }
    TavrelComboBoxControl2& getCurveBox() { return curveBox; }
    TavrelComboBoxControl2& getTypeBox() { return typeBox; }
    TavrelComboBoxControl2& getLatencyBox() { return latencyBox; }
    TavrelToggleButton& getSplitButton() { return splitButton; }
    TavrelToggleButton& getFlipButton() { return flipButton; }
    TavrelEditBoxControl& getTimbreBox() { return timbreBox; }
    // The knob of a parameter; every parameter with a knob has exactly one.
    TavrelKnobSlider& knob(Param param) const;
    TavrelSpectrum& getDrySpectrum() { return drySpectrum; }
    TavrelSpectrum& getWetSpectrum() { return wetSpectrum; }
    PresetManager& getPresetManager() { return presetManager; }
    TavrelPresetButton& getPresetPrevButton() { return presetPrevButton; }
    TavrelPresetButton& getPresetNextButton() { return presetNextButton; }
    TavrelPresetButton& getPresetLoadButton() { return presetLoadButton; }
    TavrelPresetButton& getPresetSaveButton() { return presetSaveButton; }
    TavrelPresetLabel& getPresetLabel() { return presetLabel; }
    // Whether an effect panel's picture is shown, and the page last shown (-1 before the first update).
    bool isPanelShown() const { return panelOpen; }
    int getShownPage() const { return lastPanel; }

private:
    Template01AudioProcessor& processor;

    juce::Image backgroundImage;
    std::unique_ptr<juce::Drawable> speakerOnIcon;
    std::unique_ptr<juce::Drawable> speakerOffIcon;
    std::unique_ptr<juce::Drawable> panelOpenIcon;
    std::unique_ptr<juce::Drawable> panelClosedIcon;
    juce::Image panelImage;
    bool panelOpen = false;
    int lastPanel = -1;
    EditorBackground background;

    TavrelSlider2 shimmerTab;
    TavrelSlider2 detuneTab;
    TavrelSlider2 duckerTab;
    TavrelToggleButtonControl shimmerPower;
    TavrelToggleButtonControl detunePower;
    TavrelToggleButtonControl duckerPower;
    TavrelComboBoxControl2 curveBox;
    TavrelComboBoxControl2 typeBox;
    TavrelComboBoxControl2 latencyBox;
    TavrelToggleButton splitButton;
    TavrelToggleButton flipButton;
    TavrelEditBoxControl timbreBox;
    juce::Label timbreLabel;
    juce::Label latencyLabel;
    // The knobs, made from the knob table in PluginEditor.cpp, in its order.
    std::vector<std::unique_ptr<TavrelKnobSlider>> knobs;

    TavrelSpectrum drySpectrum;
    TavrelSpectrum wetSpectrum;

    PresetManager presetManager;
    TavrelPresetButton presetPrevButton;
    TavrelPresetButton presetNextButton;
    TavrelPresetButton presetLoadButton;
    TavrelPresetButton presetSaveButton;
    TavrelPresetLabel presetLabel;

    // An effect: its tab and its power switch; its panel's knobs are the knob table's of its page.
    struct Effect
    {
        TavrelSlider2* tab;
        Param power;
    };
    // Shimmer, Detune and Ducker: panels (pages) 1, 2 and 3.
    const std::array<Effect, 3> effects;

    float rawValue(Param param) const;

    void setUpPresetBar(const EditorFonts& fonts);
    void setUpEffectTabs(const EditorFonts& fonts);
    void setUpReverbControls(const EditorFonts& fonts);
    void createKnobs(const EditorFonts& fonts);
    void setUpSpectrumViews();
    void setUpReadingOrder();

    void stepPreset(int direction);
    // Shows the preset manager's name in the label and gives it to the processor, whose state saves it.
    void refreshPresetDisplay();
    // Keeps the processor's preset name and the bar's name equal.
    void handOverPresetName();

    juce::String presetManagerName() const;

    // The name the processor and the bar last agreed on; a different name in the processor means the host
    // restored a state while the editor was open.
    juce::String agreedPresetName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BrimvaleEditorComponent)
};

// The editor window: hosts one BrimvaleEditorComponent and scales it by 1 to 3, with a fixed aspect ratio
// and its own resize corner. The factor lives as "scale_fac_id" on the parameter state tree, so the host
// project remembers the window's size.
class Template01AudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit Template01AudioProcessorEditor(Template01AudioProcessor& processor);
    // Same window with the preset bar on other preset folders (tests).
    Template01AudioProcessorEditor(Template01AudioProcessor& processor, std::vector<std::string> factoryPresetFolders,
                                   std::string userPresetFolder, std::vector<PresetText> builtInPresets = {});
    ~Template01AudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    static constexpr float kMinimumScale = 1.0f;
    static constexpr float kMaximumScale = 3.0f;

    BrimvaleEditorComponent& getMainComponent() { return mainComponent; }
    const BrimvaleEditorComponent& getMainComponent() const { return mainComponent; }
    TavrelResizeCorner& getResizeCorner() { return resizeCorner; }

private:
    const juce::Identifier scaleId;
    const int baseWidth;
    const int baseHeight;
    Template01AudioProcessor& processor;
    BrimvaleEditorComponent mainComponent;
    TavrelResizeCorner resizeCorner;

    float readStoredScale() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Template01AudioProcessorEditor)
};
