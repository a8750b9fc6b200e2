/*
 * Binds a combo box to one parameter and replaces JUCE's drawing of the box and its list. The
 * attachment carries the selection between box and parameter, while the look-and-feel, a member of
 * the control, lays out the text and paints the arrow and the pop-up. The closed box and the list
 * share one font, and the arrow's place is worked out from that font and the current text at each
 * paint. For screen readers, a handler defined inside createAccessibilityHandler reports the
 * selected text and opens the list.
 */
#include "TavrelComboBoxControl2.h"

#include "TavrelKeyboard.h"

TavrelComboBoxControl2::TavrelLookAndFeel::TavrelLookAndFeel()
{
    setColour(juce::PopupMenu::textColourId, juce::Colour(kArrowColour));
    // drawPopupMenuBackground reads this colour back through findColour, so the list's fill is
    // changed here.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colours::whitesmoke);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::grey);
}

TavrelComboBoxControl2::TavrelLookAndFeel::~TavrelLookAndFeel() = default;

juce::Font TavrelComboBoxControl2::TavrelLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return font;
}

juce::Font TavrelComboBoxControl2::TavrelLookAndFeel::getPopupMenuFont()
{
    return font;
}

void TavrelComboBoxControl2::TavrelLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    const int width = box.getWidth();
    const int height = box.getHeight();
    // The label starts at x 0, the origin from which drawComboBox places the arrow. A box 100 wide
    // and 20 high gives a label 100 - 10 + 5 = 95 wide and 17 high; starting at y 3, it still ends
    // on the box's bottom edge.
    label.setBounds(0, 3, width - height / 2 + 5, height - 3);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setFont(getComboBoxFont(box));
}

void TavrelComboBoxControl2::TavrelLookAndFeel::drawComboBox(juce::Graphics& g, int, int height, bool, int, int, int,
                                                             int, juce::ComboBox& box)
{
    // No box or outline: only an arrow that follows the text's width.
    const float textWidth = getComboBoxFont(box).getStringWidthFloat(box.getText());
    // The integer division comes before the cast, so the middle is a whole pixel: a height of 21
    // gives 10, not 10.5.
    const auto middle = static_cast<float>(height / 2);
    juce::Path arrow;
    // The base is 6.5 pixels wide and the tip lies 4.5 below it, centred. For text 40 wide in a
    // box 20 high, the base runs from x 50.75 to 57.25 at y 9.15 and the tip is at (54, 13.65).
    arrow.addTriangle(textWidth + 10.75f, middle - 0.85f, textWidth + 17.25f, middle - 0.85f, textWidth + 14.0f,
                      middle + 3.65f);
    g.setColour(juce::Colour(kArrowColour));
    g.fillPath(arrow);
}

void TavrelComboBoxControl2::TavrelLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.fillAll(isColourSpecified(juce::PopupMenu::backgroundColourId) ? findColour(juce::PopupMenu::backgroundColourId)
                                                                     : juce::Colours::black);
    // The border goes on after the fill, which would otherwise cover it.
    g.setColour(juce::Colours::white);
    g.drawRect(0, 0, width, height, 1);
}

void TavrelComboBoxControl2::TavrelLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                                  bool, bool, bool isHighlighted, bool, bool,
                                                                  const juce::String& text, const juce::String&,
                                                                  const juce::Drawable*, const juce::Colour*)
{
    // The highlight must be painted before the text, since it fills the item's whole area.
    if (isHighlighted)
    {
        g.setColour(juce::Colours::lightgrey);
        g.fillRect(area);
    }
    g.setFont(getPopupMenuFont());
    g.setColour(juce::Colour(kItemTextColour));
    g.drawText(text, area, juce::Justification::centred, false);
}

TavrelComboBoxControl2::TavrelComboBoxControl2(juce::AudioProcessorValueTreeState& state, const juce::String& id)
    : juce::ComboBox(juce::String()), valueTreeState(state), parameterId(id)
{
    // With an unknown id the control stays usable as a plain box: no attachment is made and no
    // title is set.
    if (auto* parameter = state.getParameter(id))
    {
        attachment = std::make_unique<juce::ComboBoxParameterAttachment>(*parameter, *this, state.undoManager);
        setTitle(parameter->getName(100));
    }

    setLookAndFeel(&lookAndFeel);
    setColour(juce::ComboBox::backgroundColourId, juce::Colours::whitesmoke);
    setColour(juce::ComboBox::outlineColourId, juce::Colours::lightgrey);
    // The combo box hands this colour on to its inner label, which draws the selected text.
    setColour(juce::ComboBox::textColourId, juce::Colour(0xFFE3E3E3));
    setColour(juce::ComboBox::arrowColourId, juce::Colour(0xFFE3E3E3));
}

TavrelComboBoxControl2::~TavrelComboBoxControl2()
{
    // The look-and-feel is a member and is destroyed before the juce::ComboBox base, so the box
    // has to let go of it first; JUCE asserts when a look-and-feel is deleted while still in use.
    setLookAndFeel(nullptr);
}

void TavrelComboBoxControl2::focusGained(FocusChangeType cause)
{
    TavrelKeyboard::showFocusOutlineIfTabbedTo(*this, cause);
    juce::ComboBox::focusGained(cause);
}

std::unique_ptr<juce::AccessibilityHandler> TavrelComboBoxControl2::createAccessibilityHandler()
{
    class SelectedText : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit SelectedText(juce::ComboBox& boxToRead) : box(boxToRead) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        // Left empty because the value is reported as read-only; the selection is changed through
        // the list.
        void setValueAsString(const juce::String&) override {}

    private:
        juce::ComboBox& box;
    };

    class SelectorAccessibility : public juce::AccessibilityHandler
    {
    public:
        // The base class is built before the box member, so the actions and the text interface
        // take the constructor's argument instead. The lambdas refer to the combo box itself and
        // stay valid after the constructor returns.
        explicit SelectorAccessibility(juce::ComboBox& boxToWrap)
            : juce::AccessibilityHandler(
                  boxToWrap, juce::AccessibilityRole::comboBox,
                  juce::AccessibilityActions()
                      .addAction(juce::AccessibilityActionType::press, [&boxToWrap] { boxToWrap.showPopup(); })
                      .addAction(juce::AccessibilityActionType::showMenu, [&boxToWrap] { boxToWrap.showPopup(); }),
                  Interfaces{std::make_unique<SelectedText>(boxToWrap)}),
              box(boxToWrap)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            // Worked out anew at each query, so the answer follows the pop-up as it opens and
            // closes. Expandable is set in both cases, and exactly one of expanded or collapsed is
            // added to it.
            const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
            return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
        }

    private:
        juce::ComboBox& box;
    };
    return std::make_unique<SelectorAccessibility>(*this);
}
