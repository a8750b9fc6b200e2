#include "PluginEditor.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
const juce::Colour kBackgroundColour(0xFFE8E9EB);
const juce::Rectangle<int> kSpectrumBounds(0, 65, 420, 164);
// The panel picture is 1260 x 456; fitted into this rectangle it lands at a third of its size, 2 pixels
// right of the window's left edge, over the knob field.
const juce::Rectangle<int> kPanelPictureArea(0, 257, 424, 152);

// A stored factor outside this range cannot come from a window the user sized; it is ignored.
constexpr float kSmallestStoredScale = 0.1f;
constexpr float kLargestStoredScale = 10.0f;

juce::Font makeFont(const char* data, int size)
{
    return juce::Font(juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size)));
}

std::unique_ptr<juce::Drawable> makeDrawable(const char* data, int size)
{
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

std::unique_ptr<juce::Drawable> copyOf(const std::unique_ptr<juce::Drawable>& drawable)
{
    return drawable != nullptr ? drawable->createCopy() : nullptr;
}

// The three embedded typefaces; each use takes its own height.
struct EditorFonts
{
    juce::Font small = makeFont(BinaryData::small_ttf, BinaryData::small_ttfSize);
    juce::Font light = makeFont(BinaryData::light_ttf, BinaryData::light_ttfSize);
    juce::Font book = makeFont(BinaryData::book_ttf, BinaryData::book_ttfSize);
};

const juce::Colour kKnobTextColour = juce::Colour::fromString("FFDCEDFF");
const juce::Colour kKnobTrackColour = juce::Colour::fromString("FFE3E3E3");
const juce::Colour kMainArcColour = juce::Colour::fromString("FF2B8FFF");
const juce::Colour kPanelArcColour = juce::Colour::fromString("FFF54AEB");
const juce::Colour kCaptionColour = juce::Colour::fromString("FFEBF4FD");

struct KnobText
{
    const char* caption;
    const char* suffix;
    int decimals;
};

void configureKnob(TavrelKnobSlider& knob, TavrelKnobLookAndFeel& look, const KnobText& text, juce::Colour arcColour,
                   const EditorFonts& fonts)
{
    knob.setValueFont(fonts.small.withHeight(17.0f));
    look.labelFont = fonts.light.withHeight(19.0f);
    look.caption = text.caption;
    knob.setTextValueSuffix(text.suffix);
    look.decimals = text.decimals;
    look.textColour = kKnobTextColour;
    look.valueColour = arcColour;
    look.trackColour = kKnobTrackColour;
}

void configureTab(TavrelSlider2& tab, const char* caption, const EditorFonts& fonts,
                  const std::unique_ptr<juce::Drawable>& openIcon, const std::unique_ptr<juce::Drawable>& closedIcon)
{
    tab.lookAndFeel.captionFont = fonts.light.withHeight(14.0f);
    tab.setValueFont(fonts.small.withHeight(14.0f));
    tab.lookAndFeel.caption = caption;
    tab.setTextValueSuffix("%");
    tab.lookAndFeel.decimals = 0;
    tab.lookAndFeel.textColour = juce::Colour::fromString("FFFFFFFF");
    tab.lookAndFeel.barColour = juce::Colour::fromString("FF4D8FD8");
    tab.panelButton.openIcon = copyOf(openIcon);
    tab.panelButton.closedIcon = copyOf(closedIcon);
}

// A parameter value truncated toward zero, as an index or a page number. The parameters hold small whole
// numbers; anything else (a host that sent no number at all) gives the fallback.
int truncateToIndex(float value, int fallback)
{
    if (!std::isfinite(value) || std::abs(value) > 1000.0f)
        return fallback;
    return static_cast<int>(value);
}

void configureSelector(TavrelComboBoxControl2& box, const juce::StringArray& items, float rawValue,
                       const EditorFonts& fonts)
{
    box.lookAndFeel.font = fonts.light.withHeight(13.0f);
    for (int i = 0; i < items.size(); ++i)
        box.addItem(items[i], i + 1);
    // The attachment was made before the items existed, so the selection is set once here.
    box.setSelectedId(truncateToIndex(rawValue, -1) + 1, juce::sendNotificationAsync);
}

void configureSwitch(TavrelToggleButton& button, const char* text, const EditorFonts& fonts)
{
    button.setButtonText(text);
    button.lookAndFeel.font = fonts.light.withHeight(13.0f);
    button.lookAndFeel.textColour = kCaptionColour;
    button.lookAndFeel.onColour = juce::Colour::fromString("FFF89CF3");
    button.lookAndFeel.offColour = juce::Colour::fromString("FF69B2FF");
}

} // namespace

//==============================================================================
TavrelResizeCorner::TavrelResizeCorner(juce::Component* componentToResize,
                                       juce::ComponentBoundsConstrainer* boundsConstrainer)
    : juce::ResizableCornerComponent(componentToResize, boundsConstrainer)
{
}

TavrelResizeCorner::~TavrelResizeCorner() = default;

void TavrelResizeCorner::paint(juce::Graphics& g)
{
    getLookAndFeel().drawCornerResizer(g, getWidth(), getHeight(), isMouseOverOrDragging(), isMouseButtonDown());
}

//==============================================================================
BrimvaleEditorComponent::BrimvaleEditorComponent(Template01AudioProcessor& processorToUse,
                                                 std::vector<std::string> factoryPresetFolders,
                                                 std::string userPresetFolder)
    : processor(processorToUse),
      shimmerTab(processorToUse.parameterManager.valueTreeState, "SHIMMER_ID", "PANEL_OPEN_ID", 1),
      detuneTab(processorToUse.parameterManager.valueTreeState, "DETUNE_ID", "PANEL_OPEN_ID", 2),
      duckerTab(processorToUse.parameterManager.valueTreeState, "DUCKER_ID", "PANEL_OPEN_ID", 3),
      shimmerPower(processorToUse.parameterManager.valueTreeState, "SHIMMER_POWER_ID"),
      detunePower(processorToUse.parameterManager.valueTreeState, "DETUNE_POWER_ID"),
      duckerPower(processorToUse.parameterManager.valueTreeState, "DUCKER_POWER_ID"),
      curveBox(processorToUse.parameterManager.valueTreeState, "CURVE_ID"),
      typeBox(processorToUse.parameterManager.valueTreeState, "TYPE_ID"),
      splitButton(processorToUse.parameterManager.valueTreeState, "SPLIT_ID"),
      flipButton(processorToUse.parameterManager.valueTreeState, "FLIP_ID"),
      timbreBox(processorToUse.parameterManager.valueTreeState, "RANDOM_ID"),
      mixKnob(processorToUse.parameterManager.valueTreeState, "MIX_ID"),
      predelayKnob(processorToUse.parameterManager.valueTreeState, "PREDELAY_ID"),
      tailKnob(processorToUse.parameterManager.valueTreeState, "TAIL_ID"),
      widthKnob(processorToUse.parameterManager.valueTreeState, "WIDTH_ID"),
      inputKnob(processorToUse.parameterManager.valueTreeState, "INPUT_ID"),
      outputKnob(processorToUse.parameterManager.valueTreeState, "OUTPUT_ID"),
      hpfKnob(processorToUse.parameterManager.valueTreeState, "HPF_ID"),
      lpfKnob(processorToUse.parameterManager.valueTreeState, "LPF_ID"),
      sourceKnob(processorToUse.parameterManager.valueTreeState, "SOURCE_ID"),
      shimmerLoKnob(processorToUse.parameterManager.valueTreeState, "SHIMMER_LO_ID"),
      shimmerHiKnob(processorToUse.parameterManager.valueTreeState, "SHIMMER_HI_ID"),
      wowKnob(processorToUse.parameterManager.valueTreeState, "DETUNE_WOW_ID"),
      shakeKnob(processorToUse.parameterManager.valueTreeState, "DETUNE_SHAKE_ID"),
      speedKnob(processorToUse.parameterManager.valueTreeState, "DETUNE_SPEED_ID"),
      thresholdKnob(processorToUse.parameterManager.valueTreeState, "DUCKER_THRESHOLD_ID"),
      ratioKnob(processorToUse.parameterManager.valueTreeState, "DUCKER_RATIO_ID"),
      attackKnob(processorToUse.parameterManager.valueTreeState, "DUCKER_ATTACK_ID"),
      holdKnob(processorToUse.parameterManager.valueTreeState, "DUCKER_HOLD_ID"),
      releaseKnob(processorToUse.parameterManager.valueTreeState, "DUCKER_RELEASE_ID"),
      drySpectrum(processorToUse.engine, 0), wetSpectrum(processorToUse.engine, 1),
      presetManager(&processorToUse.parameterManager, std::move(factoryPresetFolders), std::move(userPresetFolder)),
      mainPageKnobs{&mixKnob, &predelayKnob, &tailKnob, &widthKnob, &inputKnob, &outputKnob, &hpfKnob, &lpfKnob},
      effects{EffectGroup{&shimmerTab, "SHIMMER_POWER_ID", {&shimmerLoKnob, &shimmerHiKnob, &sourceKnob}},
              EffectGroup{&detuneTab, "DETUNE_POWER_ID", {&wowKnob, &shakeKnob, &speedKnob}},
              EffectGroup{
                  &duckerTab, "DUCKER_POWER_ID", {&thresholdKnob, &ratioKnob, &attackKnob, &holdKnob, &releaseKnob}}}
{
    backgroundImage = juce::ImageCache::getFromMemory(BinaryData::bgFull_png, BinaryData::bgFull_pngSize);
    const EditorFonts fonts;

    // The preset bar; added first, so every control lies above it.
    const auto presetName = processor.getPresetName();
    presetLabel.font = fonts.book.withHeight(17.0f);
    presetLabel.text = presetName;
    presetLabel.repaint();
    addAndMakeVisible(presetLabel);
    presetManager.labelText = presetName.toStdString();
    agreedPresetName = presetName;

    presetPrevButton.kind = TavrelPresetButton::previous;
    presetPrevButton.onClick = [this] { showPreviousPreset(); };
    presetNextButton.kind = TavrelPresetButton::next;
    presetNextButton.onClick = [this] { showNextPreset(); };
    presetLoadButton.kind = TavrelPresetButton::load;
    presetLoadButton.onClick = [this] { openLoadDialog(); };
    presetSaveButton.kind = TavrelPresetButton::save;
    presetSaveButton.onClick = [this] { openSaveDialog(); };
    for (auto* button : {&presetPrevButton, &presetNextButton, &presetLoadButton, &presetSaveButton})
        addAndMakeVisible(button);

    speakerOnIcon = makeDrawable(BinaryData::speakerOn_png, BinaryData::speakerOn_pngSize);
    speakerOffIcon = makeDrawable(BinaryData::speakerOff_png, BinaryData::speakerOff_pngSize);
    panelOpenIcon = makeDrawable(BinaryData::xsymbol_png, BinaryData::xsymbol_pngSize);
    panelClosedIcon = makeDrawable(BinaryData::triangleDown_png, BinaryData::triangleDown_pngSize);
    panelImage = juce::ImageCache::getFromMemory(BinaryData::bgPanel_png, BinaryData::bgPanel_pngSize);

    configureTab(shimmerTab, "SHIMMER", fonts, panelOpenIcon, panelClosedIcon);
    configureTab(detuneTab, "DETUNE", fonts, panelOpenIcon, panelClosedIcon);
    configureTab(duckerTab, "DUCKER", fonts, panelOpenIcon, panelClosedIcon);
    for (auto* tab : {&shimmerTab, &detuneTab, &duckerTab})
        addAndMakeVisible(tab);

    for (auto* power : {&shimmerPower, &detunePower, &duckerPower})
    {
        power->setIcons(copyOf(speakerOnIcon), copyOf(speakerOffIcon));
        addAndMakeVisible(power);
    }

    configureSelector(curveBox, {"NATURAL", "TRIANGLE", "SQUARE"}, rawValue("CURVE_ID"), fonts);
    addAndMakeVisible(curveBox);
    configureSelector(typeBox, {"BRIGHT XL", "BRIGHT", "FLAT", "DARK", "DARK XL"}, rawValue("TYPE_ID"), fonts);
    addAndMakeVisible(typeBox);

    configureSwitch(splitButton, "SPLIT", fonts);
    addAndMakeVisible(splitButton);
    configureSwitch(flipButton, "FLIP", fonts);
    addAndMakeVisible(flipButton);

    timbreBox.setValueFont(fonts.small.withHeight(13.0f));
    timbreBox.valueEditor.setColour(juce::TextEditor::textColourId, kCaptionColour);
    timbreBox.valueEditor.setColour(juce::TextEditor::highlightedTextColourId, kCaptionColour);
    timbreBox.lookAndFeel.textColour = kCaptionColour;
    addAndMakeVisible(timbreBox);

    timbreLabel.setText("TIMBRE", juce::dontSendNotification);
    timbreLabel.setFont(fonts.light.withHeight(13.0f));
    timbreLabel.setColour(juce::Label::textColourId, kCaptionColour);
    timbreLabel.setJustificationType(juce::Justification::centredLeft);
    timbreLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(timbreLabel);

    configureKnob(tailKnob, tailKnob.lookAndFeel, {"tail", "ms", 0}, kMainArcColour, fonts);
    configureKnob(mixKnob, mixKnob.lookAndFeel, {"mix", "%", 0}, kMainArcColour, fonts);
    configureKnob(widthKnob, widthKnob.lookAndFeel, {"width", "%", 0}, kMainArcColour, fonts);
    configureKnob(predelayKnob, predelayKnob.lookAndFeel, {"delay", "ms", 0}, kMainArcColour, fonts);
    configureKnob(inputKnob, inputKnob.lookAndFeel, {"input", "db", 1}, kMainArcColour, fonts);
    configureKnob(outputKnob, outputKnob.lookAndFeel, {"output", "db", 1}, kMainArcColour, fonts);
    configureKnob(hpfKnob, hpfKnob.lookAndFeel, {"hpf", "hz", 0}, kMainArcColour, fonts);
    configureKnob(lpfKnob, lpfKnob.lookAndFeel, {"lpf", "hz", 0}, kMainArcColour, fonts);
    configureKnob(sourceKnob, sourceKnob.lookAndFeel, {"source", "%", 0}, kPanelArcColour, fonts);
    configureKnob(shimmerLoKnob, shimmerLoKnob.lookAndFeel, {"lo octave", "%", 0}, kPanelArcColour, fonts);
    configureKnob(shimmerHiKnob, shimmerHiKnob.lookAndFeel, {"hi octave", "%", 0}, kPanelArcColour, fonts);
    configureKnob(wowKnob, wowKnob.lookAndFeel, {"wow", "%", 0}, kPanelArcColour, fonts);
    configureKnob(shakeKnob, shakeKnob.lookAndFeel, {"shake", "%", 0}, kPanelArcColour, fonts);
    configureKnob(speedKnob, speedKnob.lookAndFeel, {"speed", "%", 0}, kPanelArcColour, fonts);
    configureKnob(thresholdKnob, thresholdKnob.lookAndFeel, {"threshold", "db", 1}, kPanelArcColour, fonts);
    configureKnob(ratioKnob, ratioKnob.lookAndFeel, {"ratio", "", 0}, kPanelArcColour, fonts);
    configureKnob(attackKnob, attackKnob.lookAndFeel, {"attack", "ms", 0}, kPanelArcColour, fonts);
    configureKnob(holdKnob, holdKnob.lookAndFeel, {"hold", "ms", 0}, kPanelArcColour, fonts);
    configureKnob(releaseKnob, releaseKnob.lookAndFeel, {"release", "ms", 0}, kPanelArcColour, fonts);

    // The meters that differ from the plain arch: gains fill from 0 dB, the filters run along the edges
    // of the knob row and show frequencies as "7.5k", the low-pass filling from its top frequency.
    inputKnob.lookAndFeel.fromCentre = true;
    inputKnob.lookAndFeel.style = 1;
    inputKnob.lookAndFeel.thickness = 7.0f;
    outputKnob.lookAndFeel.fromCentre = true;
    outputKnob.lookAndFeel.style = 3;
    outputKnob.lookAndFeel.thickness = 7.0f;
    hpfKnob.lookAndFeel.style = 1;
    hpfKnob.lookAndFeel.thickness = 7.0f;
    hpfKnob.lookAndFeel.useParameterText = true;
    lpfKnob.lookAndFeel.style = 2;
    lpfKnob.lookAndFeel.thickness = 7.0f;
    lpfKnob.lookAndFeel.useParameterText = true;
    lpfKnob.reversed = true;

    for (auto* knob : std::initializer_list<juce::Component*>{
             &tailKnob, &mixKnob, &widthKnob, &predelayKnob, &inputKnob, &outputKnob, &hpfKnob, &lpfKnob, &sourceKnob,
             &shimmerLoKnob, &shimmerHiKnob, &wowKnob, &shakeKnob, &speedKnob, &thresholdKnob, &ratioKnob, &attackKnob,
             &holdKnob, &releaseKnob})
        addAndMakeVisible(knob);

    // The wet curve is drawn over the dry one, and both over every control.
    drySpectrum.fillColour = juce::Colour::fromString("FF5F5E5E");
    drySpectrum.lineColour = juce::Colour::fromString("FF484848");
    wetSpectrum.fillColour = juce::Colour::fromString("FFBE16B7");
    wetSpectrum.lineColour = juce::Colour::fromString("FFA31096");
    addAndMakeVisible(drySpectrum);
    addAndMakeVisible(wetSpectrum);

    setSize(kWidth, kHeight);
    startTimer(kRefreshTimerId, kRefreshIntervalMs);
    updateGui();
}

BrimvaleEditorComponent::~BrimvaleEditorComponent()
{
    stopTimer(kRefreshTimerId);
}

void BrimvaleEditorComponent::paint(juce::Graphics& g)
{
    handOverPresetName();

    g.fillAll(kBackgroundColour);
    if (backgroundImage.isValid())
        g.drawImageWithin(backgroundImage, 0, 0, kWidth, kHeight, juce::RectanglePlacement::centred);
    if (panelOpen && panelImage.isValid())
        g.drawImageWithin(panelImage, kPanelPictureArea.getX(), kPanelPictureArea.getY(), kPanelPictureArea.getWidth(),
                          kPanelPictureArea.getHeight(), juce::RectanglePlacement::centred);
}

void BrimvaleEditorComponent::resized()
{
    shimmerTab.setBounds(0, 229, 139, 28);
    detuneTab.setBounds(140, 229, 140, 28);
    duckerTab.setBounds(281, 229, 139, 28);
    shimmerPower.setBounds(122, 234, 18, 18);
    detunePower.setBounds(262, 234, 18, 18);
    duckerPower.setBounds(402, 234, 18, 18);

    curveBox.setBounds(2, 43, 85, 20);
    typeBox.setBounds(63, 43, 85, 20);
    splitButton.setBounds(382, 44, 40, 20);
    flipButton.setBounds(343, 44, 35, 20);
    timbreBox.setBounds(220, 45, 22, 20);
    timbreLabel.setBounds(180, 44, 40, 22);

    // Main page: an upper row of five knobs and a lower row of three.
    inputKnob.setBounds(21, 280, 70, 50);
    outputKnob.setBounds(83, 280, 70, 50);
    mixKnob.setBounds(175, 281, 70, 50);
    hpfKnob.setBounds(272, 280, 70, 50);
    lpfKnob.setBounds(334, 280, 70, 50);
    predelayKnob.setBounds(52, 350, 70, 50);
    tailKnob.setBounds(175, 345, 70, 50);
    widthKnob.setBounds(303, 350, 70, 50);

    // The panels share the knob field; only one set is visible at a time.
    sourceKnob.setBounds(52, 281, 70, 50);
    shimmerLoKnob.setBounds(175, 285, 70, 50);
    shimmerHiKnob.setBounds(303, 281, 70, 50);
    wowKnob.setBounds(52, 281, 70, 50);
    shakeKnob.setBounds(175, 285, 70, 50);
    speedKnob.setBounds(303, 281, 70, 50);
    thresholdKnob.setBounds(52, 281, 70, 50);
    ratioKnob.setBounds(303, 281, 70, 50);
    attackKnob.setBounds(52, 350, 70, 50);
    holdKnob.setBounds(175, 313, 70, 50);
    releaseKnob.setBounds(303, 350, 70, 50);

    drySpectrum.setBounds(kSpectrumBounds);
    wetSpectrum.setBounds(kSpectrumBounds);

    presetPrevButton.setBounds(8, 416, 15, 15);
    presetNextButton.setBounds(24, 416, 15, 15);
    presetLoadButton.setBounds(372, 416, 15, 15);
    presetSaveButton.setBounds(397, 416, 15, 15);
    presetLabel.setBounds(54, 408, 312, 27);
}

void BrimvaleEditorComponent::parameterChanged(const juce::String&, float) {}

void BrimvaleEditorComponent::timerCallback(int timerID)
{
    if (timerID != kRefreshTimerId)
        return;

    updateGui();
    presetLabel.text = presetManagerName();
    presetLabel.repaint();
}

float BrimvaleEditorComponent::rawValue(const juce::String& parameterId) const
{
    const auto* value = processor.parameterManager.valueTreeState.getRawParameterValue(parameterId);
    return value != nullptr ? value->load() : 0.0f;
}

void BrimvaleEditorComponent::updateGui()
{
    // -2 is no page: not the -1 of "nothing applied yet", so such a value still clears the page once.
    const int panel = truncateToIndex(rawValue("PANEL_OPEN_ID"), -2);
    if (panel != lastPanel)
    {
        lastPanel = panel;

        for (auto* knob : mainPageKnobs)
            knob->setVisible(false);
        for (const auto& group : effects)
        {
            group.tab->setPanelOpen(false);
            group.tab->repaint();
            for (auto* knob : group.knobs)
                knob->setVisible(false);
        }

        if (panel == 0)
        {
            for (auto* knob : mainPageKnobs)
                knob->setVisible(true);
            panelOpen = false;
        }
        else if (panel >= 1 && panel <= static_cast<int>(effects.size()))
        {
            const auto& group = effects[static_cast<size_t>(panel - 1)];
            group.tab->setPanelOpen(true);
            group.tab->repaint();
            for (auto* knob : group.knobs)
                knob->setVisible(true);
            panelOpen = true;
        }

        // Draws or removes the panel picture.
        repaint();
    }

    // Every tick, so automating a power takes group at once; only controls that must change are touched.
    for (const auto& group : effects)
    {
        const bool on = rawValue(group.powerId) != 0.0f;
        if (group.tab->isEnabled() != on)
            group.tab->setEnabled(on);
        for (auto* knob : group.knobs)
            if (knob->isEnabled() != on)
                knob->setEnabled(on);
    }
}

//==============================================================================
void BrimvaleEditorComponent::showPreviousPreset()
{
    stepPreset(-1);
}

void BrimvaleEditorComponent::showNextPreset()
{
    stepPreset(+1);
}

void BrimvaleEditorComponent::openLoadDialog()
{
    // The dialog returns at once; the chosen preset's name reaches the label on a later refresh tick.
    presetManager.load();
    refreshPresetDisplay();
}

void BrimvaleEditorComponent::openSaveDialog()
{
    presetManager.save();
    refreshPresetDisplay();
}

void BrimvaleEditorComponent::stepPreset(int direction)
{
    const auto& list = presetManager.presetList;
    const int count = juce::jmin(presetManager.listSize, static_cast<int>(list.size()));

    if (count > 0)
    {
        int target = -1;
        if (presetManager.currentPresetPath.empty())
        {
            // A newly opened editor has no current file: forward starts at the top, backward at the end.
            target = direction > 0 ? 0 : count - 1;
        }
        else
        {
            // Entries are matched by name, so a preset outside the folders leaves nothing to step from.
            const auto currentName = presetManager.getLabelText(presetManager.currentPresetPath);
            for (int i = 0; i < count; ++i)
            {
                if (presetManager.getLabelText(list[static_cast<size_t>(i)]) == currentName)
                {
                    target = (i + direction + count) % count;
                    break;
                }
            }
        }

        if (target >= 0)
        {
            presetManager.currentPresetPath = list[static_cast<size_t>(target)];
            presetManager.loadPresetInternal(presetManager.currentPresetPath);
        }
    }

    refreshPresetDisplay();
}

juce::String BrimvaleEditorComponent::presetManagerName() const
{
    return PresetManager::toText(presetManager.labelText);
}

void BrimvaleEditorComponent::refreshPresetDisplay()
{
    const auto name = presetManagerName();
    presetLabel.text = name;
    presetLabel.repaint();
    processor.setPresetName(name);
    agreedPresetName = name;
}

void BrimvaleEditorComponent::handOverPresetName()
{
    const auto processorName = processor.getPresetName();
    if (processorName != agreedPresetName)
    {
        // The host restored a state while the editor was open: show its name, and step from the ends of the
        // list, as an editor opened on that state would.
        presetManager.labelText = processorName.toStdString();
        presetManager.currentPresetPath.clear();
        agreedPresetName = processorName;
        return;
    }

    const auto barName = presetManagerName();
    if (processorName != barName)
        processor.setPresetName(barName);
    agreedPresetName = barName;
}

//==============================================================================
Template01AudioProcessorEditor::Template01AudioProcessorEditor(Template01AudioProcessor& processorToUse)
    : Template01AudioProcessorEditor(processorToUse, PresetManager::defaultFactoryFolders(),
                                     PresetManager::defaultUserFolder())
{
}

Template01AudioProcessorEditor::Template01AudioProcessorEditor(Template01AudioProcessor& processorToUse,
                                                               std::vector<std::string> factoryPresetFolders,
                                                               std::string userPresetFolder)
    : juce::AudioProcessorEditor(processorToUse), scaleId("scale_fac_id"), baseWidth(BrimvaleEditorComponent::kWidth),
      baseHeight(BrimvaleEditorComponent::kHeight), processor(processorToUse),
      mainComponent(processorToUse, std::move(factoryPresetFolders), std::move(userPresetFolder)),
      resizeCorner(this, getConstrainer())
{
    addAndMakeVisible(mainComponent);
    addAndMakeVisible(resizeCorner);

    const float scale = readStoredScale();

    // The host may resize the window; the framework's own corner is replaced by resizeCorner.
    setResizable(true, false);
    setSize(static_cast<int>(static_cast<float>(baseWidth) * scale),
            static_cast<int>(static_cast<float>(baseHeight) * scale));

    // Set after the first size, so they govern later resizing but not the size the window opens at.
    auto* limits = getConstrainer();
    limits->setMaximumSize(baseWidth * 3, baseHeight * 3);
    limits->setMinimumSize(baseWidth, baseHeight);
    limits->setFixedAspectRatio(static_cast<double>(static_cast<float>(baseWidth) / static_cast<float>(baseHeight)));
}

Template01AudioProcessorEditor::~Template01AudioProcessorEditor() = default;

float Template01AudioProcessorEditor::readStoredScale() const
{
    const auto stored = processor.getStateProperty(scaleId, 1.0);
    const auto scale = static_cast<float>(static_cast<double>(stored));

    // A damaged or hand-edited state must still open a usable window.
    if (!std::isfinite(scale) || scale < kSmallestStoredScale || scale > kLargestStoredScale)
        return 1.0f;
    return scale;
}

void Template01AudioProcessorEditor::paint(juce::Graphics&) {}

void Template01AudioProcessorEditor::resized()
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());

    mainComponent.setBounds(0, 0, baseWidth, baseHeight);

    const float cornerSide = 0.025f * width;
    resizeCorner.setBounds(static_cast<int>(width - cornerSide), static_cast<int>(height - cornerSide),
                           static_cast<int>(cornerSide), static_cast<int>(cornerSide));

    // The factor follows the height; the fixed aspect ratio keeps the width in step.
    const float scale = juce::jlimit(kMinimumScale, kMaximumScale, height / static_cast<float>(baseHeight));
    processor.setStateProperty(scaleId, static_cast<double>(scale));
    mainComponent.setTransform(juce::AffineTransform::scale(scale));
}
