// The editor window: the size it opens at for a stored scale factor, the factor it writes back, the corner
// resizer's limits, and the size surviving a save and restore of the plug-in state.
#include "EditorSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using EditorSupport::EditorFixture;

// The tests seed this property to choose the opening size and read it back to see what the editor
// stored.
const juce::Identifier kScaleId("scale_fac_id");

// The content is scaled by its component transform, not by its bounds, so the factor is read from
// the matrix. This is the horizontal one; the opening test checks the vertical one separately.
float contentScale(const Template01AudioProcessorEditor& editor)
{
    return editor.getMainComponent().getTransform().mat00;
}

// Window size and content scale are separate columns because they part outside 1 to 3: a stored
// 5.0 gives a 2100 by 2180 window with content at 3.
struct OpeningCase
{
    const char* name;
    juce::var stored; // void: no property
    int width, height;
    float contentScale; // also the factor written back
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const OpeningCase& row, std::ostream* os)
{
    *os << row.name;
}

class EditorOpening : public ::testing::TestWithParam<OpeningCase>
{
};

TEST_P(EditorOpening, OpensAtTheStoredSizeAndWritesBackTheClampedFactor)
{
    const auto& row = GetParam();
    EditorFixture fixture;
    // The factor has to be in the state before the editor opens, since the opening size is taken
    // from it.
    if (!row.stored.isVoid())
        fixture.state().setProperty(kScaleId, row.stored, nullptr);

    const auto editor = fixture.openEditor();

    EXPECT_EQ(editor->getWidth(), row.width);
    EXPECT_EQ(editor->getHeight(), row.height);
    // getBounds() leaves out the component's own transform, so the base size is expected at every
    // factor.
    EXPECT_EQ(editor->getMainComponent().getBounds(), juce::Rectangle<int>(0, 0, 420, 436));
    EXPECT_FLOAT_EQ(contentScale(*editor), row.contentScale);
    // Equal diagonal terms mean the content isn't stretched; the zero terms rule out horizontal
    // shear and shift.
    const auto& transform = editor->getMainComponent().getTransform();
    EXPECT_FLOAT_EQ(transform.mat11, row.contentScale);
    EXPECT_FLOAT_EQ(transform.mat01, 0.0f);
    EXPECT_FLOAT_EQ(transform.mat02, 0.0f);
    ASSERT_TRUE(fixture.state().hasProperty(kScaleId));
    // The comparison is exact: the listed factors 1, 1.5, 2 and 3 have the same value as float and
    // as double.
    EXPECT_DOUBLE_EQ(static_cast<double>(fixture.state().getProperty(kScaleId)), static_cast<double>(row.contentScale));
}

INSTANTIATE_TEST_SUITE_P(
    StoredFactors, EditorOpening,
    ::testing::Values(OpeningCase{"Missing", juce::var(), 420, 436, 1.0f},
                      OpeningCase{"One", juce::var(1.0), 420, 436, 1.0f},
                      OpeningCase{"OneAndAHalf", juce::var(1.5), 630, 654, 1.5f},
                      OpeningCase{"Two", juce::var(2.0), 840, 872, 2.0f},
                      OpeningCase{"Three", juce::var(3.0), 1260, 1308, 3.0f},
                      // Above 3 the window opens unclamped but the content stops at 3.
                      OpeningCase{"Five", juce::var(5.0), 2100, 2180, 3.0f},
                      // Below 1 the content keeps its base size; only its top-left part is visible.
                      OpeningCase{"Half", juce::var(0.5), 210, 218, 1.0f},
                      // Values no window can have count as missing.
                      OpeningCase{"NotANumber", juce::var(std::numeric_limits<double>::quiet_NaN()), 420, 436, 1.0f},
                      OpeningCase{"Infinite", juce::var(std::numeric_limits<double>::infinity()), 420, 436, 1.0f},
                      OpeningCase{"Negative", juce::var(-2.0), 420, 436, 1.0f},
                      OpeningCase{"Huge", juce::var(1.0e30), 420, 436, 1.0f},
                      OpeningCase{"Text", juce::var("large"), 420, 436, 1.0f}),
    [](const ::testing::TestParamInfo<OpeningCase>& testInfo) { return std::string(testInfo.param.name); });

TEST(EditorShell, ResizeCornerSitsInTheBottomRightAndGrowsWithTheWindow)
{
    EditorFixture fixture;
    const auto editor = fixture.openEditor();
    // The corner ends one pixel short of both edges: 409 + 10 = 419 of 420 and 425 + 10 = 435 of
    // 436. At triple size 1228 + 31 = 1259 of 1260.
    EXPECT_EQ(editor->getResizeCorner().getBounds(), juce::Rectangle<int>(409, 425, 10, 10));
    EXPECT_TRUE(editor->getResizeCorner().isVisible());
    // Above the content, so it receives the mouse.
    EXPECT_EQ(editor->getIndexOfChildComponent(&editor->getResizeCorner()), editor->getNumChildComponents() - 1);

    editor->setSize(1260, 1308);
    EXPECT_EQ(editor->getResizeCorner().getBounds(), juce::Rectangle<int>(1228, 1276, 31, 31));
    EXPECT_FLOAT_EQ(contentScale(*editor), 3.0f);
    EXPECT_DOUBLE_EQ(static_cast<double>(fixture.state().getProperty(kScaleId)), 3.0);
}

TEST(EditorShell, DraggingTheCornerKeepsTheLimitsAndTheAspectRatio)
{
    EditorFixture fixture;
    const auto editor = fixture.openEditor();
    // The corner's mouse handlers are protected in its class but public on every component.
    juce::Component& corner = editor->getResizeCorner();

    // Offsets are in pixels from the point where the mouse went down.
    struct Drag
    {
        float dx, dy;
        int expectedHeight; // 0: anywhere inside the limits
    };
    // From 630 by 654, the first drag overshoots the upper limit and the second would fall to 230
    // by 254, under the lower one. The rest stay between them, pull along one axis, or pull the
    // axes in opposite directions.
    for (const auto drag :
         {Drag{3000.0f, 3000.0f, 1308}, Drag{-400.0f, -400.0f, 436}, Drag{-100.0f, -100.0f, 0}, Drag{420.0f, 0.0f, 0},
          Drag{0.0f, 218.0f, 0}, Drag{205.0f, 150.0f, 0}, Drag{-30.0f, 900.0f, 0}})
    {
        SCOPED_TRACE(juce::String(drag.dx) + ", " + juce::String(drag.dy));
        // Each drag starts again from factor 1.5, so no result depends on the drag before it.
        editor->setSize(630, 654);
        const juce::Point<float> start(5.0f, 5.0f);
        // The press must come first: the resizer remembers the bounds at mouse down and applies
        // the drag distance to them.
        corner.mouseDown(EditorSupport::mouseEvent(corner, start));
        corner.mouseDrag(EditorSupport::mouseEvent(corner, start + juce::Point<float>(drag.dx, drag.dy), start, true));

        const int width = editor->getWidth();
        const int height = editor->getHeight();
        if (drag.expectedHeight != 0)
        {
            EXPECT_EQ(height, drag.expectedHeight);
        }
        EXPECT_GE(width, 420);
        EXPECT_GE(height, 436);
        EXPECT_LE(width, 1260);
        EXPECT_LE(height, 1308);
        // Whole-pixel sizes can't hold the ratio exactly. The tolerance is 1.5 pixels of width: at
        // height 654, widths 629 to 631 pass.
        EXPECT_NEAR(static_cast<double>(width) / height, 420.0 / 436.0, 1.5 / height);
        // The factor follows from the height, so a width rounded to a whole pixel doesn't disturb
        // it; a height of 545 gives 1.25.
        const float expectedScale = static_cast<float>(height) / 436.0f;
        EXPECT_FLOAT_EQ(contentScale(*editor), expectedScale);
        EXPECT_DOUBLE_EQ(static_cast<double>(fixture.state().getProperty(kScaleId)),
                         static_cast<double>(expectedScale));
    }
}

TEST(EditorShell, SizeSurvivesSavingAndRestoringTheState)
{
    EditorFixture fixture;
    juce::MemoryBlock saved;
    {
        const auto editor = fixture.openEditor();
        // The host resizes the window (the corner goes through the same resized()).
        editor->setSize(630, 654);
        // Saved while the editor is still open, so the new factor must already be in the state
        // after the resize, not only once the window closes.
        fixture.processor.getStateInformation(saved);
    }

    EditorFixture restored;
    restored.processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto editor = restored.openEditor();
    EXPECT_EQ(editor->getWidth(), 630);
    EXPECT_EQ(editor->getHeight(), 654);
    EXPECT_FLOAT_EQ(contentScale(*editor), 1.5f);
}

TEST(EditorShell, StateRestoredWhileOpenKeepsTheWindowUntilTheNextOpening)
{
    // No editor is opened here; this processor only supplies a saved state with factor 2.
    EditorFixture large;
    large.state().setProperty(kScaleId, 2.0, nullptr);
    juce::MemoryBlock saved;
    large.processor.getStateInformation(saved);

    EditorFixture fixture;
    auto editor = fixture.openEditor();
    fixture.processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(editor->getWidth(), 420);
    // The open window, still at factor 1, must not overwrite the restored value, or the next
    // opening would lose it.
    EXPECT_DOUBLE_EQ(static_cast<double>(fixture.state().getProperty(kScaleId)), 2.0);

    // Destroys the first editor before the second is built; plain assignment would create the new
    // one while the old still existed.
    editor.reset();
    editor = fixture.openEditor();
    EXPECT_EQ(editor->getWidth(), 840);
    EXPECT_EQ(editor->getHeight(), 872);
}

TEST(EditorShell, ProcessorCreatesThePluginsOwnEditor)
{
    Template01AudioProcessor processor;
    EXPECT_TRUE(processor.hasEditor());
    // Declared after the processor, so the editor is destroyed first, while the processor it
    // belongs to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    // The cast fails for a null pointer as well as for another editor type, and stops the test
    // before the pointer is used below.
    ASSERT_NE(dynamic_cast<Template01AudioProcessorEditor*>(editor.get()), nullptr);
    EXPECT_EQ(editor->getWidth(), 420);
    EXPECT_EQ(editor->getHeight(), 436);
    EXPECT_TRUE(editor->isResizable());
}
} // namespace
