/*
 * Draws and runs a tab that is a bar slider and a button at once, working on two parameters.
 * Dragging, typing and the remaining keys set the amount through the base class, while a click, a
 * key press or a screen reader's press goes through togglePanel to the panel parameter, which
 * holds the number of the open panel. togglePanel only writes that parameter; the tab looks open
 * or closed once setPanelOpen is called. Hovering is tracked separately in the look-and-feel and
 * swaps the caption for the amount.
 */
#include "TavrelSlider2.h"

#include "ParameterManager.h"
#include "TavrelKeyboard.h"

// Only the address is stored: the tab is still being constructed at this point, so nothing may be
// called on it here.
TavrelSlider2::TavrelLookAndFeel::TavrelLookAndFeel(TavrelSlider2& ownerSlider) : owner(&ownerSlider) {}

TavrelSlider2::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

int TavrelSlider2::TavrelLookAndFeel::getSliderThumbRadius(juce::Slider&)
{
    return 0;
}

void TavrelSlider2::TavrelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                                        float sliderPos, float, float, juce::Slider& slider)
{
    // 0xA6 is 166 of 255, so a disabled tab is painted at about 65 percent opacity.
    const auto alpha = static_cast<juce::uint8>(slider.isEnabled() ? 0xFF : 0xA6);
    const bool highlighted = panelOpen || hovered;

    juce::Colour bar = barColour;
    if (highlighted)
    {
        g.fillAll(juce::Colour(kHighlightBackground).withAlpha(alpha));
        bar = juce::Colour(kHighlightBar);
    }

    g.setColour(bar.withAlpha(alpha));
    // The width is cut down to whole pixels: on a tab 90 pixels wide, a position of 0.999 fills 89
    // and only 1.0 fills all 90.
    g.fillRect(x, y, static_cast<int>(sliderPos * static_cast<float>(width)), height);

    // Despite its name the flag covers the caption too, so neither text shows through while it is
    // off. An open tab that is not hovered keeps its caption.
    if (showValue)
    {
        g.setColour(textColour.withAlpha(alpha));
        if (hovered)
        {
            // The number sits one pixel lower than the caption it replaces.
            const double value = owner != nullptr ? owner->getValue() : slider.getValue();
            g.setFont(valueFont);
            g.drawText(juce::String(value, decimals) + slider.getTextValueSuffix(),
                       juce::Rectangle<int>(x, y + 1, width, height), juce::Justification::centred, false);
        }
        else
        {
            g.setFont(captionFont);
            g.drawText(caption, juce::Rectangle<int>(x, y, width, height), juce::Justification::centred, false);
        }
    }

    // Painted last so that it stays visible over the bar. The two rows do not overlap, so a
    // disabled tab's transparency stays even.
    if (highlighted && width > 0)
    {
        g.setColour(juce::Colour(kUnderline).withAlpha(alpha));
        g.fillRect(x, y + height - 1, width, 1);
        g.fillRect(x, y + height - 2, width, 1);
    }
}

TavrelSlider2::TavrelSlider2(juce::AudioProcessorValueTreeState& state, const juce::String& id,
                             const juce::String& panelParameter, int panel)
    : TavrelValueEntrySlider(state, id), lookAndFeel(*this), panelParameterId(panelParameter), panelNumber(panel),
      panelButton(state, panelParameter, panel)
{
    setLookAndFeel(&lookAndFeel);
    // A rotary style makes the slider paint through drawRotarySlider, although the result is a
    // bar, and lets movement along both axes count.
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setMouseDragSensitivity(kDragPixels);
    setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);

    if (auto* parameter = state.getParameter(id))
    {
        const float normalisedDefault = juce::jlimit(0.0f, 1.0f, parameter->getDefaultValue());
        // The parameter reports its default normalised, but the slider wants its own units: on a
        // linear range of 0 to 100, 0.3 becomes 30.
        setDoubleClickReturnValue(true, static_cast<double>(parameter->convertFrom0to1(normalisedDefault)));
    }

    // Shown while the tab is hovered or its panel is open. Screen readers press the tab itself instead.
    addChildComponent(panelButton);
    panelButton.setAccessible(false);
}

TavrelSlider2::~TavrelSlider2()
{
    // The look-and-feel is a member and goes before the Component base, so it is detached first.
    setLookAndFeel(nullptr);
}

void TavrelSlider2::resized()
{
    juce::Slider::resized();
    const int width = getWidth();
    const auto fontHeight = static_cast<int>(valueEditor.getFont().getHeight());
    // A small box in the middle of the tab, over the hovered value text.
    const int middleX = static_cast<int>(0.2f * static_cast<float>(width)) +
                        (static_cast<int>(0.6f * static_cast<float>(width)) - kEditorWidth) / 2;
    const auto middleY =
        static_cast<int>(0.5f * static_cast<float>(getHeight()) - 0.5f * static_cast<float>(fontHeight));
    valueEditor.setBounds(middleX, middleY, kEditorWidth, juce::jmax(0, fontHeight));
    panelButton.setBounds(0, 5, 18, 18);
}

void TavrelSlider2::mouseMove(const juce::MouseEvent& e)
{
    // Both comparisons are strict, so on a tab 100 pixels wide x must be 17 to 83. Moving on into
    // an edge strip does not end the hover; only mouseExit clears it.
    if (e.x < getWidth() - kEdgeWidth && e.x > kEdgeWidth)
    {
        lookAndFeel.hovered = true;
        panelButton.setVisible(true);
    }
    repaint();
}

void TavrelSlider2::mouseExit(const juce::MouseEvent& e)
{
    lookAndFeel.hovered = false;
    // Moving onto the panel switch leaves the tab but must keep the switch reachable.
    if (!panelOpen && !panelButton.getBounds().contains(e.getPosition()))
        panelButton.setVisible(false);
    repaint();
}

void TavrelSlider2::mouseUp(const juce::MouseEvent& e)
{
    const bool inEditor = valueEditor.getBounds().contains(e.getPosition());
    // Any net sideways shift, even of one pixel, counts as a drag of the amount and not as a
    // click.
    const bool clicked = e.x == juce::roundToInt(e.mouseDownPosition.x) && !e.mouseWasDraggedSinceMouseDown();
    if (!inEditor && clicked)
        togglePanel();
    // Must run after a click too, since the slider began its own drag handling on the press and
    // ends it here.
    juce::Slider::mouseUp(e);
}

bool TavrelSlider2::keyPressed(const juce::KeyPress& key)
{
    if (!TavrelKeyboard::isPress(key))
        return TavrelValueEntrySlider::keyPressed(key);
    // Returning false leaves the key unused, so it can travel on to the parent components.
    if (!isEnabled())
        return false;
    togglePanel();
    return true;
}

juce::String TavrelSlider2::getValueText()
{
    return juce::String(getValue(), lookAndFeel.decimals) + getTextValueSuffix();
}

std::unique_ptr<juce::AccessibilityHandler> TavrelSlider2::createAccessibilityHandler()
{
    class TabAccessibility : public TavrelValueEntryAccessibilityHandler
    {
    public:
        explicit TabAccessibility(TavrelSlider2& tabToWrap)
            : TavrelValueEntryAccessibilityHandler(
                  tabToWrap, juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press,
                                                                    [&tabToWrap] { tabToWrap.togglePanel(); })),
              tab(tabToWrap)
        {
        }

        // Computed from the tab's flag at each query, so it reports what setPanelOpen last set,
        // not the panel parameter itself.
        juce::AccessibleState getCurrentState() const override
        {
            const auto state = TavrelValueEntryAccessibilityHandler::getCurrentState().withExpandable();
            return tab.panelOpen ? state.withExpanded() : state.withCollapsed();
        }

    private:
        TavrelSlider2& tab;
    };
    return std::make_unique<TabAccessibility>(*this);
}

void TavrelSlider2::togglePanel()
{
    auto* parameter = valueTreeState.getParameter(panelParameterId);
    auto* current = valueTreeState.getRawParameterValue(panelParameterId);
    if (parameter == nullptr || current == nullptr)
        return;

    // All tabs given the same panel parameter exclude each other: for panel 2, a current value of
    // 2 closes it, while 1 or 0 switches to 2. Normalised 0 is the lower end of the range, and on
    // a linear range of 0 to 4 panel 2 is sent as 0.5.
    const bool thisPanelOpen = static_cast<int>(current->load()) == panelNumber;
    const float normalised =
        thisPanelOpen ? 0.0f : juce::jlimit(0.0f, 1.0f, parameter->convertTo0to1(static_cast<float>(panelNumber)));
    ParameterManager::setAsCompleteGesture(*parameter, normalised);
}

void TavrelSlider2::setPanelOpen(bool open)
{
    // The flag exists twice, for the tab's logic and for its painting, and both must change
    // together. Closing hides the switch even under the mouse; the next move across the middle of
    // the tab brings it back.
    panelOpen = open;
    lookAndFeel.panelOpen = open;
    panelButton.setVisible(open);
    repaint();
}

void TavrelSlider2::setValueFont(const juce::Font& font)
{
    // The editor opens over the drawn number, so both need the same font; setEditorFont also
    // redoes the layout, which depends on the font's height.
    lookAndFeel.valueFont = font;
    setEditorFont(font);
}

void TavrelSlider2::setValueTextShown(bool shown)
{
    lookAndFeel.showValue = shown;
}

juce::String TavrelSlider2::getEntryText()
{
    // Precision for typing is separate from that for display: with decimals at 1 and entryDecimals
    // at 2, 12.34 is drawn as 12.3 but opens as 12.34.
    return juce::String(getValue(), entryDecimals);
}
