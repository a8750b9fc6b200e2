#include "PluginEditor.h"

#include <BinaryData.h>

#include <cmath>
#include <type_traits>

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

// Until the engine analyses its output, the spectrum views show an empty field.
class SilentSpectrumSource : public TavrelSpectrum::DataSource
{
public:
    int getFFTSize(int) override { return 1024; }
    int getSamplerate(int) override { return 44100; }
    float getMagnitudeInDecibel(int, int) override { return -200.0f; }
};

template <typename Engine> TavrelSpectrum::DataSource& spectrumSource(Engine& engine)
{
    if constexpr (std::is_base_of_v<TavrelSpectrum::DataSource, Engine>)
    {
        return engine;
    }
    else
    {
        juce::ignoreUnused(engine);
        static SilentSpectrumSource silent;
        return silent;
    }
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
                                                 std::string systemPresetFolder, std::string userPresetFolder)
    : processor(processorToUse), drySpectrum(spectrumSource(processorToUse.engine), 0),
      wetSpectrum(spectrumSource(processorToUse.engine), 1),
      presetManager(&processorToUse.parameterManager, std::move(systemPresetFolder), std::move(userPresetFolder))
{
    backgroundImage = juce::ImageCache::getFromMemory(BinaryData::bgFull_png, BinaryData::bgFull_pngSize);
    const auto fontBook = makeFont(BinaryData::book_ttf, BinaryData::book_ttfSize);

    // The preset bar; added first, so every control lies above it.
    const auto presetName = processor.getPresetName();
    presetLabel.font = fontBook.withHeight(17.0f);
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

void BrimvaleEditorComponent::updateGui() {}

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
    return juce::String::fromUTF8(presetManager.labelText.c_str());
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
    : Template01AudioProcessorEditor(processorToUse, PresetManager::defaultSystemFolder(),
                                     PresetManager::defaultUserFolder())
{
}

Template01AudioProcessorEditor::Template01AudioProcessorEditor(Template01AudioProcessor& processorToUse,
                                                               std::string systemPresetFolder,
                                                               std::string userPresetFolder)
    : juce::AudioProcessorEditor(processorToUse), scaleId("scale_fac_id"), baseWidth(BrimvaleEditorComponent::kWidth),
      baseHeight(BrimvaleEditorComponent::kHeight), processor(processorToUse),
      mainComponent(processorToUse, std::move(systemPresetFolder), std::move(userPresetFolder)),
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
    const auto stored = processor.parameterManager.valueTreeState.state.getProperty(scaleId, 1.0);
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
    processor.parameterManager.valueTreeState.state.setProperty(scaleId, static_cast<double>(scale), nullptr);
    mainComponent.setTransform(juce::AffineTransform::scale(scale));
}
