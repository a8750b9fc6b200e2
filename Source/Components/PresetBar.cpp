/*
 * Draws the preset bar's icon buttons and its name label, and exposes both to screen readers. Each
 * button parses its icons once, in its constructor, and painting then only picks a ready drawable
 * by kind and hover state. Mouse, keyboard and accessibility presses all end in the same onClick
 * callback, which may be empty. The label keeps the shown text, and its accessibility value reads
 * that same string, so what is drawn and what is announced cannot differ.
 */
#include "PresetBar.h"

#include "TavrelKeyboard.h"

#include <BinaryData.h>

namespace
{
// The strings are hexadecimal with alpha first: FF2B8FFF is opaque, with red 43, green 143 and
// blue 255.
const juce::Colour kIconColour = juce::Colour::fromString("FFE3E3E3");
const juce::Colour kHoverColour = juce::Colour::fromString("FF2B8FFF");
const juce::Colour kLabelColour = juce::Colour::fromString("FFE3E3E3");

struct SvgAsset
{
    const char* data;
    int size;
};

// In kind order: previous, next, load, save.
const std::array<SvgAsset, TavrelPresetButton::kNumKinds> kIconAssets = {{
    {BinaryData::triangleLeft_svg, BinaryData::triangleLeft_svgSize},
    {BinaryData::triangleRight_svg, BinaryData::triangleRight_svgSize},
    {BinaryData::load_svg, BinaryData::load_svgSize},
    {BinaryData::save_svg, BinaryData::save_svgSize},
}};

// The icons are drawn in black; only their black parts take the bar's colours.
std::unique_ptr<juce::Drawable> createIcon(const juce::XmlElement* svg, juce::Colour colour)
{
    // Null travels through: XML that does not parse gives a null icon, which paint() skips, so the
    // button stays clickable but blank.
    if (svg == nullptr)
        return nullptr;
    auto icon = juce::Drawable::createFromSVG(*svg);
    // The recolouring changes the drawable in place, so the normal and hover looks each need a
    // drawable of their own.
    if (icon != nullptr)
        icon->replaceColour(juce::Colours::black, colour);
    return icon;
}
} // namespace

TavrelPresetButton::TavrelPresetButton()
{
    setWantsKeyboardFocus(true);
    // Icons are built for every kind, not just the current one, because kind is a public field
    // that can be set after construction. Setting it does not repaint by itself.
    for (size_t k = 0; k < kIconAssets.size(); ++k)
    {
        const auto svg = juce::XmlDocument::parse(juce::String::fromUTF8(kIconAssets[k].data, kIconAssets[k].size));
        normalIcons[k] = createIcon(svg.get(), kIconColour);
        hoverIcons[k] = createIcon(svg.get(), kHoverColour);
    }
}

TavrelPresetButton::~TavrelPresetButton() = default;

float TavrelPresetButton::iconSize(Kind iconKind)
{
    switch (iconKind)
    {
    case previous:
    case next:
        return 9.0f;
    case load:
        return 12.0f;
    case save:
        return 10.0f;
    }
    // Reached only by a value outside the enum.
    return 0.0f;
}

void TavrelPresetButton::mouseEnter(const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void TavrelPresetButton::mouseExit(const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void TavrelPresetButton::mouseDown(const juce::MouseEvent&)
{
    // Calling an empty std::function throws, hence the check here and at the other two places that
    // run the action.
    if (onClick)
        onClick();
}

void TavrelPresetButton::paint(juce::Graphics& g)
{
    const auto& icon = isHovered ? hoverIcons[static_cast<size_t>(kind)] : normalIcons[static_cast<size_t>(kind)];
    if (icon == nullptr)
        return;

    const float side = iconSize(kind);
    // Centres the square: a 24 pixel wide button with a 9 pixel icon puts its left edge at 7.5.
    const juce::Rectangle<float> area((static_cast<float>(getWidth()) - side) / 2.0f,
                                      (static_cast<float>(getHeight()) - side) / 2.0f, side, side);
    icon->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
}

bool TavrelPresetButton::keyPressed(const juce::KeyPress& key)
{
    // Returning false lets the key travel on to the parent components; a press key counts as
    // consumed even when no action is set.
    if (!TavrelKeyboard::isPress(key))
        return false;
    if (onClick)
        onClick();
    return true;
}

void TavrelPresetButton::focusGained(FocusChangeType cause)
{
    TavrelKeyboard::showFocusOutlineIfTabbedTo(*this, cause);
}

juce::String TavrelPresetButton::actionName(Kind iconKind)
{
    switch (iconKind)
    {
    case previous:
        return "Previous preset";
    case next:
        return "Next preset";
    case load:
        return "Load preset";
    case save:
        return "Save preset";
    }
    return {};
}

std::unique_ptr<juce::AccessibilityHandler> TavrelPresetButton::createAccessibilityHandler()
{
    class ButtonAccessibility : public juce::AccessibilityHandler
    {
    public:
        explicit ButtonAccessibility(TavrelPresetButton& buttonToWrap)
            : juce::AccessibilityHandler(buttonToWrap, juce::AccessibilityRole::button,
                                         juce::AccessibilityActions().addAction(juce::AccessibilityActionType::press,
                                                                                [&buttonToWrap]
                                                                                {
                                                                                    // onClick is looked up at the moment of the press,
                                                                                    // so an action assigned after the handler was
                                                                                    // created still runs.
                                                                                    if (buttonToWrap.onClick)
                                                                                        buttonToWrap.onClick();
                                                                                })),
              button(buttonToWrap)
        {
        }

        // Read from kind on each query, so the title follows a later change of kind.
        juce::String getTitle() const override { return actionName(button.kind); }

    private:
        TavrelPresetButton& button;
    };
    return std::make_unique<ButtonAccessibility>(*this);
}

TavrelPresetLabel::TavrelPresetLabel() = default;
TavrelPresetLabel::~TavrelPresetLabel() = default;

void TavrelPresetLabel::paint(juce::Graphics& g)
{
    g.setColour(kLabelColour);
    g.setFont(font);
    // The top moves down 2 pixels while the bottom stays, which lowers the centred text by 1: at
    // height 20 the centre is 11 instead of 10. The clamp keeps the height from going negative.
    g.drawText(text, 0, 2, getWidth(), juce::jmax(getHeight() - 2, 0), juce::Justification::centred, true);
}

void TavrelPresetLabel::resized() {}

void TavrelPresetLabel::setText(const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    repaint();
    // The handler can be null, for instance while the label is not on screen. The text is stored
    // before the event goes out, so a listener reading the value gets the new name.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

std::unique_ptr<juce::AccessibilityHandler> TavrelPresetLabel::createAccessibilityHandler()
{
    // Gives assistive tools the name as a read-only value, fetched from the label at each query;
    // attempts to set it do nothing.
    class NameValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit NameValue(TavrelPresetLabel& labelToRead) : label(labelToRead) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return label.text; }
        void setValueAsString(const juce::String&) override {}

    private:
        TavrelPresetLabel& label;
    };

    class LabelAccessibility : public juce::AccessibilityHandler
    {
    public:
        explicit LabelAccessibility(TavrelPresetLabel& label)
            : juce::AccessibilityHandler(label, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
                                         Interfaces{std::make_unique<NameValue>(label)})
        {
        }
        // The title stays fixed and the name is carried by the value, which is why setText()
        // reports a changed value.
        juce::String getTitle() const override { return "Preset"; }
    };
    return std::make_unique<LabelAccessibility>(*this);
}
