#include "PluginEditor.h"
#include "FactoryPresets.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

// The three embedded typefaces; each use takes its own height.
struct EditorFonts
{
    static juce::Font make(const char* data, int size)
    {
        return juce::Font(juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size)));
    }

    juce::Font small = make(BinaryData::small_ttf, BinaryData::small_ttfSize);
    juce::Font light = make(BinaryData::light_ttf, BinaryData::light_ttfSize);
    juce::Font book = make(BinaryData::book_ttf, BinaryData::book_ttfSize);
};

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

std::unique_ptr<juce::Drawable> makeDrawable(const char* data, int size)
{
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

std::unique_ptr<juce::Drawable> copyOf(const std::unique_ptr<juce::Drawable>& drawable)
{
    return drawable != nullptr ? drawable->createCopy() : nullptr;
}

const juce::Colour kKnobTextColour = juce::Colour::fromString("FFDCEDFF");
const juce::Colour kKnobTrackColour = juce::Colour::fromString("FFE3E3E3");
const juce::Colour kMainArcColour = juce::Colour::fromString("FF2B8FFF");
const juce::Colour kPanelArcColour = juce::Colour::fromString("FFF54AEB");
const juce::Colour kCaptionColour = juce::Colour::fromString("FFEBF4FD");

constexpr int kMainPage = 0;
constexpr int kKnobWidth = 70;
constexpr int kKnobHeight = 50;
// Knobs whose tops lie this close count as one row for the keyboard's order.
constexpr int kSameRowPixels = 10;

using Style = TavrelRotaryControl::Style;

// One knob: its parameter (which gives its caption and unit), its page, how it shows the value and where it sits.
struct KnobLayout
{
    Param param;
    int page; // kMainPage or an effect's panel, 1 to 3
    int decimals;
    int x, y;
    Style style = Style::arch;
    float thickness = 6.0f;
    bool fromCentre = false;       // gains fill from 0 dB
    bool useParameterText = false; // the cutoffs show "7.5k"
    bool reversed = false;         // the low-pass fills from its top frequency
    bool sendsOnRelease = false;   // the tail knob: a new tail rebuilds the response, so dragging only previews
};

// In the order the knobs lie on top of one another. The main page has an upper row of five knobs and a lower row
// of three; the panels share the knob field, and only one page is visible at a time.
// clang-format off
const KnobLayout kKnobs[] = {
    {Param::tail,            kMainPage, 0, 175, 345, Style::arch, 6.0f, false, false, false, true},
    {Param::mix,             kMainPage, 0, 175, 281},
    {Param::width,           kMainPage, 0, 303, 350},
    {Param::predelay,        kMainPage, 0,  52, 350},
    {Param::input,           kMainPage, 1,  21, 280, Style::arcIntoLine,      7.0f, true},
    {Param::output,          kMainPage, 1,  83, 280, Style::lineIntoArcAhead, 7.0f, true},
    {Param::hpf,             kMainPage, 0, 272, 280, Style::arcIntoLine,      7.0f, false, true},
    {Param::lpf,             kMainPage, 0, 334, 280, Style::lineIntoArc,      7.0f, false, true, true},
    {Param::source,          1,         0,  52, 281},
    {Param::shimmerLow,      1,         0, 175, 285},
    {Param::shimmerHigh,     1,         0, 303, 281},
    {Param::detuneWow,       2,         0,  52, 281},
    {Param::detuneShake,     2,         0, 175, 285},
    {Param::detuneSpeed,     2,         0, 303, 281},
    {Param::duckerThreshold, 3,         1,  52, 281},
    {Param::duckerRatio,     3,         0, 303, 281},
    {Param::duckerAttack,    3,         0,  52, 350},
    {Param::duckerHold,      3,         0, 175, 313},
    {Param::duckerRelease,   3,         0, 303, 350},
};
// clang-format on

juce::AudioProcessorValueTreeState& parametersOf(Template01AudioProcessor& processor)
{
    return processor.getValueTreeState();
}

void configureKnob(TavrelKnobSlider& knob, TavrelKnobLookAndFeel& look, const KnobLayout& layout,
                   const EditorFonts& fonts)
{
    const auto& row = ParameterTable::get(layout.param);
    knob.setValueFont(fonts.small.withHeight(17.0f));
    look.labelFont = fonts.light.withHeight(19.0f);
    look.caption = row.caption;
    knob.setTextValueSuffix(row.label);
    look.decimals = layout.decimals;
    look.textColour = kKnobTextColour;
    look.valueColour = layout.page == kMainPage ? kMainArcColour : kPanelArcColour;
    look.trackColour = kKnobTrackColour;
    look.thickness = layout.thickness;
}

std::unique_ptr<TavrelKnobSlider> createKnob(juce::AudioProcessorValueTreeState& state, const KnobLayout& layout,
                                             const EditorFonts& fonts)
{
    const juce::String id = idOf(layout.param);
    if (layout.sendsOnRelease)
    {
        auto knob = std::make_unique<TavrelRotaryControl2>(state, id);
        configureKnob(*knob, knob->lookAndFeel, layout, fonts);
        return knob;
    }
    auto knob = std::make_unique<TavrelRotaryControl>(state, id);
    configureKnob(*knob, knob->lookAndFeel, layout, fonts);
    knob->lookAndFeel.style = layout.style;
    knob->lookAndFeel.fromCentre = layout.fromCentre;
    knob->lookAndFeel.useParameterText = layout.useParameterText;
    knob->reversed = layout.reversed;
    return knob;
}

void configureTab(TavrelSlider2& tab, Param amount, const EditorFonts& fonts,
                  const std::unique_ptr<juce::Drawable>& openIcon, const std::unique_ptr<juce::Drawable>& closedIcon)
{
    const auto& row = ParameterTable::get(amount);
    tab.lookAndFeel.captionFont = fonts.light.withHeight(14.0f);
    tab.setValueFont(fonts.small.withHeight(14.0f));
    tab.lookAndFeel.caption = row.caption;
    tab.setTextValueSuffix(row.label);
    tab.lookAndFeel.decimals = 0;
    tab.lookAndFeel.textColour = juce::Colour::fromString("FFFFFFFF");
    tab.lookAndFeel.barColour = juce::Colour::fromString("FF4D8FD8");
    tab.panelButton.openIcon = copyOf(openIcon);
    tab.panelButton.closedIcon = copyOf(closedIcon);
    tab.setDescription("Press to open or close the " + juce::String(row.caption).toLowerCase() + " panel");
}

// A parameter value truncated toward zero, as an index or a page number. The parameters hold small whole
// numbers; anything else (a host that sent no number at all) gives the fallback.
int truncateToIndex(float value, int fallback)
{
    if (!std::isfinite(value) || std::abs(value) > 1000.0f)
        return fallback;
    return static_cast<int>(value);
}

void configureSelector(TavrelComboBoxControl2& box, Param param, float rawValue, const EditorFonts& fonts)
{
    box.lookAndFeel.font = fonts.light.withHeight(13.0f);
    const auto items = ParameterTable::get(param).choiceNames();
    for (int i = 0; i < items.size(); ++i)
        box.addItem(items[i], i + 1);
    // The attachment was made before the items existed, so the selection is set once here.
    box.setSelectedId(truncateToIndex(rawValue, -1) + 1, juce::sendNotificationAsync);
}

// Where Tab reaches a knob among the others of its page: row by row, left to right in a row.
int keyboardRankOnPage(size_t knobIndex)
{
    const auto& knob = kKnobs[knobIndex];
    int rank = 0;
    for (const auto& other : kKnobs)
    {
        if (other.page != knob.page || &other == &knob)
            continue;
        const bool sameRow = std::abs(other.y - knob.y) <= kSameRowPixels;
        if ((sameRow && other.x < knob.x) || (!sameRow && other.y < knob.y))
            ++rank;
    }
    return rank;
}

// What a screen reader walks: every shown component in the reading order (explicit order, then top to bottom
// and left to right), disabled ones included; the framework's own traversal leaves those out, which would hide
// a switched-off effect's controls instead of reading them as disabled.
class ShownComponentsTraverser : public juce::ComponentTraverser
{
public:
    juce::Component* getDefaultComponent(juce::Component* parent) override
    {
        const auto all = getAllComponents(parent);
        return all.empty() ? nullptr : all.front();
    }
    juce::Component* getNextComponent(juce::Component* current) override { return neighbour(current, 1); }
    juce::Component* getPreviousComponent(juce::Component* current) override { return neighbour(current, -1); }

    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override
    {
        std::vector<juce::Component*> found;
        collect(*parent, found);
        return found;
    }

private:
    static void collect(juce::Component& parent, std::vector<juce::Component*>& found)
    {
        std::vector<juce::Component*> shown;
        for (auto* child : parent.getChildren())
            if (child->isVisible())
                shown.push_back(child);
        // Children at one place keep their order among the parent's children (the last key), as a stable sort
        // would keep it.
        const auto place = [&parent](const juce::Component* c)
        {
            const int order = c->getExplicitFocusOrder();
            return std::make_tuple(order > 0 ? order : std::numeric_limits<int>::max(), c->getY(), c->getX(),
                                   parent.getIndexOfChildComponent(c));
        };
        std::sort(shown.begin(), shown.end(),
                  [&place](const juce::Component* a, const juce::Component* b) { return place(a) < place(b); });
        for (auto* child : shown)
        {
            found.push_back(child);
            if (!child->isFocusContainer())
                collect(*child, found);
        }
    }

    juce::Component* neighbour(juce::Component* current, int step)
    {
        auto* container = current != nullptr ? current->findFocusContainer() : nullptr;
        if (container == nullptr)
            return nullptr;
        const auto all = getAllComponents(container);
        const auto found = std::find(all.begin(), all.end(), current);
        if (found == all.end())
            return nullptr;
        const auto index = std::distance(all.begin(), found) + step;
        return index >= 0 && index < static_cast<long>(all.size()) ? all[static_cast<size_t>(index)] : nullptr;
    }
};

void configureSwitch(TavrelToggleButton& button, Param param, const EditorFonts& fonts)
{
    button.setButtonText(ParameterTable::get(param).caption);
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
EditorBackground::EditorBackground()
{
    setOpaque(true);
    setBufferedToImage(true);
    setInterceptsMouseClicks(false, false);
}

EditorBackground::~EditorBackground() = default;

void EditorBackground::setPictures(const juce::Image& backgroundToDraw, const juce::Image& panelToDraw)
{
    backgroundPicture = backgroundToDraw;
    panelPicture = panelToDraw;
    repaint();
}

void EditorBackground::setPanelShown(bool shown)
{
    if (shown == panelShown)
        return;
    panelShown = shown;
    repaint();
}

void EditorBackground::paint(juce::Graphics& g)
{
    g.fillAll(kBackgroundColour);
    if (backgroundPicture.isValid())
        g.drawImageWithin(backgroundPicture, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::centred);
    if (panelShown && panelPicture.isValid())
        g.drawImageWithin(panelPicture, kPanelPictureArea.getX(), kPanelPictureArea.getY(),
                          kPanelPictureArea.getWidth(), kPanelPictureArea.getHeight(),
                          juce::RectanglePlacement::centred);
}

//==============================================================================
BrimvaleEditorComponent::BrimvaleEditorComponent(Template01AudioProcessor& processorToUse,
                                                 std::vector<std::string> factoryPresetFolders,
                                                 std::string userPresetFolder, std::vector<PresetText> builtInPresets)
    : processor(processorToUse),
      shimmerTab(parametersOf(processorToUse), idOf(Param::shimmer), idOf(Param::panelOpen), 1),
      detuneTab(parametersOf(processorToUse), idOf(Param::detune), idOf(Param::panelOpen), 2),
      duckerTab(parametersOf(processorToUse), idOf(Param::ducker), idOf(Param::panelOpen), 3),
      shimmerPower(parametersOf(processorToUse), idOf(Param::shimmerPower)),
      detunePower(parametersOf(processorToUse), idOf(Param::detunePower)),
      duckerPower(parametersOf(processorToUse), idOf(Param::duckerPower)),
      curveBox(parametersOf(processorToUse), idOf(Param::curve)),
      typeBox(parametersOf(processorToUse), idOf(Param::type)),
      latencyBox(parametersOf(processorToUse), idOf(Param::latency)),
      splitButton(parametersOf(processorToUse), idOf(Param::split)),
      flipButton(parametersOf(processorToUse), idOf(Param::flip)),
      timbreBox(parametersOf(processorToUse), idOf(Param::random)),
      drySpectrum(processorToUse.getSpectrumDataSource(), 0), wetSpectrum(processorToUse.getSpectrumDataSource(), 1),
      presetManager(processorToUse.getValueTreeState(), std::move(factoryPresetFolders), std::move(userPresetFolder),
                    std::move(builtInPresets)),
      effects{Effect{&shimmerTab, Param::shimmerPower}, Effect{&detuneTab, Param::detunePower},
              Effect{&duckerTab, Param::duckerPower}}
{
    backgroundImage = juce::ImageCache::getFromMemory(BinaryData::bgFull_png, BinaryData::bgFull_pngSize);
    const EditorFonts fonts;

    // Children are stacked in the order they are added: the pictures lowest, then the preset bar, the spectrum
    // views on top.
    addAndMakeVisible(background);
    background.setAccessible(false);
    setUpPresetBar(fonts);
    speakerOnIcon = makeDrawable(BinaryData::speakerOn_png, BinaryData::speakerOn_pngSize);
    speakerOffIcon = makeDrawable(BinaryData::speakerOff_png, BinaryData::speakerOff_pngSize);
    panelOpenIcon = makeDrawable(BinaryData::xsymbol_png, BinaryData::xsymbol_pngSize);
    panelClosedIcon = makeDrawable(BinaryData::triangleDown_png, BinaryData::triangleDown_pngSize);
    panelImage = juce::ImageCache::getFromMemory(BinaryData::bgPanel_png, BinaryData::bgPanel_pngSize);
    background.setPictures(backgroundImage, panelImage);
    setUpEffectTabs(fonts);
    setUpReverbControls(fonts);
    createKnobs(fonts);
    setUpSpectrumViews();
    setUpReadingOrder();
    setTitle("Brimvale");

    setSize(kWidth, kHeight);
    startTimer(kRefreshTimerId, kRefreshIntervalMs);
    updateGui();
}

void BrimvaleEditorComponent::setUpPresetBar(const EditorFonts& fonts)
{
    const auto presetName = processor.getPresetName();
    presetLabel.font = fonts.book.withHeight(17.0f);
    presetLabel.setText(presetName);
    addAndMakeVisible(presetLabel);
    presetManager.resetToName(presetName);
    agreedPresetName = presetName;
    presetManager.onPresetLoaded = [this](int factoryPreset) { processor.factoryPresetLoaded(factoryPreset); };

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
}

void BrimvaleEditorComponent::setUpEffectTabs(const EditorFonts& fonts)
{
    configureTab(shimmerTab, Param::shimmer, fonts, panelOpenIcon, panelClosedIcon);
    configureTab(detuneTab, Param::detune, fonts, panelOpenIcon, panelClosedIcon);
    configureTab(duckerTab, Param::ducker, fonts, panelOpenIcon, panelClosedIcon);
    for (auto* tab : {&shimmerTab, &detuneTab, &duckerTab})
        addAndMakeVisible(tab);

    for (auto* power : {&shimmerPower, &detunePower, &duckerPower})
    {
        power->setIcons(copyOf(speakerOnIcon), copyOf(speakerOffIcon));
        addAndMakeVisible(power);
    }
}

void BrimvaleEditorComponent::setUpReverbControls(const EditorFonts& fonts)
{
    configureSelector(curveBox, Param::curve, rawValue(Param::curve), fonts);
    addAndMakeVisible(curveBox);
    configureSelector(typeBox, Param::type, rawValue(Param::type), fonts);
    addAndMakeVisible(typeBox);
    configureSelector(latencyBox, Param::latency, rawValue(Param::latency), fonts);
    addAndMakeVisible(latencyBox);

    configureSwitch(splitButton, Param::split, fonts);
    addAndMakeVisible(splitButton);
    configureSwitch(flipButton, Param::flip, fonts);
    addAndMakeVisible(flipButton);

    timbreBox.setValueFont(fonts.small.withHeight(13.0f));
    timbreBox.valueEditor.setColour(juce::TextEditor::textColourId, kCaptionColour);
    timbreBox.valueEditor.setColour(juce::TextEditor::highlightedTextColourId, kCaptionColour);
    timbreBox.lookAndFeel.textColour = kCaptionColour;
    addAndMakeVisible(timbreBox);

    for (auto [label, param] : {std::pair{&timbreLabel, Param::random}, std::pair{&latencyLabel, Param::latency}})
    {
        label->setText(ParameterTable::get(param).caption, juce::dontSendNotification);
        label->setFont(fonts.light.withHeight(13.0f));
        label->setColour(juce::Label::textColourId, kCaptionColour);
        label->setJustificationType(juce::Justification::centredLeft);
        label->setInterceptsMouseClicks(false, false);
        // The control itself carries the parameter's name for screen readers.
        label->setAccessible(false);
        addAndMakeVisible(*label);
    }
}

void BrimvaleEditorComponent::createKnobs(const EditorFonts& fonts)
{
    for (const auto& layout : kKnobs)
    {
        knobs.push_back(createKnob(parametersOf(processor), layout, fonts));
        addAndMakeVisible(*knobs.back());
    }
}

void BrimvaleEditorComponent::setUpSpectrumViews()
{
    // The wet curve is drawn over the dry one.
    drySpectrum.fillColour = juce::Colour::fromString("FF5F5E5E");
    drySpectrum.lineColour = juce::Colour::fromString("FF484848");
    wetSpectrum.fillColour = juce::Colour::fromString("FFBE16B7");
    wetSpectrum.lineColour = juce::Colour::fromString("FFA31096");
    drySpectrum.setTitle("Spectrum of the dry sound");
    wetSpectrum.setTitle("Spectrum of the reverb");
    addAndMakeVisible(drySpectrum);
    addAndMakeVisible(wetSpectrum);
}

// The order Tab walks the controls (the window's own traversal follows the explicit order, and gives the first
// control the keyboard when the window becomes active), and a screen reader reads them: row by row.
void BrimvaleEditorComponent::setUpReadingOrder()
{
    // For screen readers the component is a group of its own; Tab still walks straight through it.
    setFocusContainerType(FocusContainerType::focusContainer);

    int order = 1;
    for (juce::Component* control : std::initializer_list<juce::Component*>{
             &curveBox, &typeBox, &timbreBox, &flipButton, &splitButton, &latencyBox, &drySpectrum, &wetSpectrum,
             &shimmerTab, &shimmerPower, &detuneTab, &detunePower, &duckerTab, &duckerPower})
        control->setExplicitFocusOrder(order++);

    // Only one page of knobs is visible at a time, so the pages share their places in the order.
    int mostKnobsOnAPage = 0;
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const int rank = keyboardRankOnPage(i);
        knobs[i]->setExplicitFocusOrder(order + rank);
        mostKnobsOnAPage = juce::jmax(mostKnobsOnAPage, rank + 1);
    }
    order += mostKnobsOnAPage;

    for (juce::Component* control : std::initializer_list<juce::Component*>{
             &presetPrevButton, &presetNextButton, &presetLabel, &presetLoadButton, &presetSaveButton})
        control->setExplicitFocusOrder(order++);
}

BrimvaleEditorComponent::~BrimvaleEditorComponent()
{
    stopTimer(kRefreshTimerId);
}

// The background child covers the component; everything is drawn by the children.
void BrimvaleEditorComponent::paint(juce::Graphics&) {}

void BrimvaleEditorComponent::resized()
{
    background.setBounds(0, 0, kWidth, kHeight);
    shimmerTab.setBounds(0, 229, 139, 28);
    detuneTab.setBounds(140, 229, 140, 28);
    duckerTab.setBounds(281, 229, 139, 28);
    shimmerPower.setBounds(122, 234, 18, 18);
    detunePower.setBounds(262, 234, 18, 18);
    duckerPower.setBounds(402, 234, 18, 18);

    curveBox.setBounds(2, 43, 85, 20);
    typeBox.setBounds(63, 43, 85, 20);
    // On the header's right, clear of the title.
    latencyLabel.setBounds(288, 11, 58, 22);
    latencyBox.setBounds(352, 12, 64, 20);
    splitButton.setBounds(382, 44, 40, 20);
    flipButton.setBounds(343, 44, 35, 20);
    timbreBox.setBounds(220, 45, 22, 20);
    timbreLabel.setBounds(180, 44, 40, 22);

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds(kKnobs[i].x, kKnobs[i].y, kKnobWidth, kKnobHeight);

    drySpectrum.setBounds(kSpectrumBounds);
    wetSpectrum.setBounds(kSpectrumBounds);

    presetPrevButton.setBounds(8, 416, 15, 15);
    presetNextButton.setBounds(24, 416, 15, 15);
    presetLoadButton.setBounds(372, 416, 15, 15);
    presetSaveButton.setBounds(397, 416, 15, 15);
    presetLabel.setBounds(54, 408, 312, 27);
}

std::unique_ptr<juce::AccessibilityHandler> BrimvaleEditorComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}

std::unique_ptr<juce::ComponentTraverser> BrimvaleEditorComponent::createFocusTraverser()
{
    return std::make_unique<ShownComponentsTraverser>();
}

void BrimvaleEditorComponent::timerCallback(int timerID)
{
    if (timerID != kRefreshTimerId)
        return;

    updateGui();
    handOverPresetName();
    presetLabel.setText(presetManagerName());
}

TavrelKnobSlider& BrimvaleEditorComponent::knob(Param param) const
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (kKnobs[i].param == param)
            return *knobs[i];
    jassertfalse; // the parameter has no knob
    return *knobs.front();
}

float BrimvaleEditorComponent::rawValue(Param param) const
{
    return processor.getValueTreeState().getRawParameterValue(idOf(param))->load();
}

void BrimvaleEditorComponent::updateGui()
{
    // -2 is no page: not the -1 of "nothing applied yet", so such a value still clears the page once.
    const int panel = truncateToIndex(rawValue(Param::panelOpen), -2);
    if (panel != lastPanel)
    {
        lastPanel = panel;

        // A value that names no page shows no knobs and leaves the panel picture as it was.
        for (size_t i = 0; i < knobs.size(); ++i)
            knobs[i]->setVisible(kKnobs[i].page == panel);
        for (size_t e = 0; e < effects.size(); ++e)
            effects[e].tab->setPanelOpen(static_cast<int>(e) + 1 == panel);
        if (panel >= kMainPage && panel <= static_cast<int>(effects.size()))
            panelOpen = panel != kMainPage;
        background.setPanelShown(panelOpen);
    }

    // Every tick, so automating a power takes effect at once; only controls that must change are touched.
    for (size_t e = 0; e < effects.size(); ++e)
    {
        const bool on = rawValue(effects[e].power) != 0.0f;
        if (effects[e].tab->isEnabled() != on)
            effects[e].tab->setEnabled(on);
        for (size_t i = 0; i < knobs.size(); ++i)
            if (kKnobs[i].page == static_cast<int>(e) + 1 && knobs[i]->isEnabled() != on)
                knobs[i]->setEnabled(on);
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
    // Whether or not a preset loaded, the label shows the manager's name.
    presetManager.stepPreset(direction);
    refreshPresetDisplay();
}

juce::String BrimvaleEditorComponent::presetManagerName() const
{
    return PresetManager::toText(presetManager.getLabel());
}

void BrimvaleEditorComponent::refreshPresetDisplay()
{
    const auto name = presetManagerName();
    presetLabel.setText(name);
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
        presetManager.resetToName(processorName);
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
                                     PresetManager::defaultUserFolder(),
                                     FactoryPresets::files(processorToUse.getParameters()))
{
}

Template01AudioProcessorEditor::Template01AudioProcessorEditor(Template01AudioProcessor& processorToUse,
                                                               std::vector<std::string> factoryPresetFolders,
                                                               std::string userPresetFolder,
                                                               std::vector<PresetText> builtInPresets)
    : juce::AudioProcessorEditor(processorToUse), scaleId("scale_fac_id"), baseWidth(BrimvaleEditorComponent::kWidth),
      baseHeight(BrimvaleEditorComponent::kHeight), processor(processorToUse),
      mainComponent(processorToUse, std::move(factoryPresetFolders), std::move(userPresetFolder),
                    std::move(builtInPresets)),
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
