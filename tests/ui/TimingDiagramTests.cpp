// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/models/TDMConfiguration.h"
#include "ids/Ids.h"
#include "simulator/SimulatedBus.h"
#include "simulator/UsbBusChoice.h"
#include "ui/look/Skin.h"
#include "ui/modules/TimingDiagram.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
/** A TDM model without a unit and a diagram sized for its frame, as the page does. */
struct DiagramFixture
{
    // The initialiser here replaces the default given where units is declared, so chooseUsbBus is
    // not called and the fixture runs on a simulated bus.
    DiagramFixture()
        : units (std::make_unique<SimulatedBus> (UsbBus::Delivery::messageThread))
    {
    }

    // Returns a handle, not a copy of the data: juce::ValueTree objects share one underlying node,
    // so a property set through it changes the model itself. If the child is missing, the handle
    // is invalid.
    juce::ValueTree control() { return model.tdmTree.getChildWithName (ids().ControlRegister); }
    juce::ValueTree fsync() { return model.tdmTree.getChildWithName (ids().FsyncFormatRegister); }

    /** The diagram built at the present frame size. */
    TimingDiagram& build()
    {
        // The diagram gets the model by reference and its size from the frame length at this
        // moment. Edits to the model therefore come before build(). With 256 bits per frame the
        // width is 8115, with 64 it is 2355: 30 pixels per bit plus two margins of 217.5.
        diagram = std::make_unique<TimingDiagram> (model);
        diagram->setSize (TimingDiagram::getWidthForFrame (model.getBitsPerFrame()), TimingDiagram::height);
        return *diagram;
    }

    // Needs build() to have run first, since the diagram is dereferenced without a check.
    juce::Image render()
    {
        // The last argument clears the image to transparent, which isBlank relies on: a pixel that
        // paint() leaves alone keeps alpha 0.
        juce::Image image (juce::Image::ARGB, diagram->getWidth(), diagram->getHeight(), true);
        juce::Graphics g (image);
        diagram->paint (g);
        return image;
    }

    // Declaration order matters from here to diagram. The model is built from the three members
    // above it and the diagram from the model, so each is constructed after what it needs and
    // destroyed before it.
    TyxXUInterfaces units { chooseUsbBus (UsbBus::Delivery::messageThread) };
    juce::Value message;
    PollThread pollThread;
    TDMConfiguration model { units, message, pollThread };
    std::unique_ptr<TimingDiagram> diagram;
};

using Edit = std::function<void (juce::ValueTree control, juce::ValueTree fsync)>;

std::vector<float> startsOf (const juce::Array<TimingDiagram::ChannelCell>& cells)
{
    std::vector<float> starts;

    for (auto& cell : cells)
        starts.push_back (cell.x);

    return starts;
}

std::vector<int> channelsOf (const juce::Array<TimingDiagram::ChannelCell>& cells)
{
    std::vector<int> channels;

    for (auto& cell : cells)
        channels.push_back (cell.channel);

    return channels;
}

// Each start is worked out from first instead of by repeated addition. slotsFrom (217.5f, 960.0f,
// 8) gives 217.5, 1177.5 and so on up to 6937.5. Such halves are exact in a float, so the lists
// can be compared with plain equality.
std::vector<float> slotsFrom (float first, float step, int count)
{
    std::vector<float> starts;

    for (int i = 0; i < count; ++i)
        starts.push_back (first + step * (float) i);

    return starts;
}

juce::Colour tdmColour (const juce::Identifier& key)
{
    return getSkinColour (ids().TDM, key);
}

/** Whether a pixel was painted in that colour (in any coverage). */
bool isPainted (const juce::Image& image, int x, int y, juce::Colour colour)
{
    // ARGB images hold premultiplied colour, so reading back a translucent pixel loses precision
    // in red, green and blue. The tolerance of 8 per channel absorbs that.
    const auto pixel = image.getPixelAt (x, y);
    const auto near = [] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b) <= 8; };

    // The alpha of the wanted colour is not compared. The threshold of 0x20 still lets the cell
    // fill through, whose alpha is about 0x40, but drops faint edge pixels, whose colour is too
    // coarse to judge.
    return pixel.getAlpha() > 0x20 && near (pixel.getRed(), colour.getRed()) && near (pixel.getGreen(), colour.getGreen()) && near (pixel.getBlue(), colour.getBlue());
}

// Demands an alpha of exactly 0, so even a faint trace of paint fails. A point outside the image
// also reads as transparent, so the coordinates must lie within the diagram for the check to mean
// anything.
bool isBlank (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha() == 0;
}

/** The centres of the runs of pixels painted in a colour along a line, weighted by
    their coverage. */
std::vector<float> runCentres (const juce::Image& image, int y, juce::Colour colour)
{
    std::vector<float> centres;
    double weight = 0.0, sum = 0.0;

    // Goes one step past the last column so that a run touching the right edge is closed by the
    // else branch too. The width test comes first in the condition, so no pixel is read at that
    // extra step.
    for (int x = 0; x <= image.getWidth(); ++x)
    {
        if (x < image.getWidth() && isPainted (image, x, y, colour))
        {
            const auto alpha = image.getPixelAt (x, y).getFloatAlpha();
            weight += alpha;
            // Pixel x spans x to x + 1, hence the half. Weighting by alpha recovers centres
            // between pixels: a band from 217.5 to 247.5 half covers pixels 217 and 247 and fills
            // those between, which averages to 232.5.
            sum += alpha * (x + 0.5);
        }
        else if (weight > 0.0)
        {
            centres.push_back ((float) (sum / weight));
            weight = sum = 0.0;
        }
    }

    return centres;
}
} // namespace

//==============================================================================
TEST (TimingDiagram, geometryFollowsTheFrameSettings)
{
    const auto& id = ids();

    // Positions are in pixels. The shown frame starts at 217.5 and a bit is 30 wide, so a 256-bit
    // frame is 7680 wide and the previous pulse lies that far to the left: 217.5 - 7680 = -7462.5.
    struct Case
    {
        const char* name;
        Edit setup;
        int width;
        juce::Range<float> shownPulse;    // the pulse of the shown frame
        juce::Range<float> previousPulse; // of the frame before, mostly off the left edge
        std::vector<float> outputStarts, inputStarts;
        std::vector<int> channels; // of the output row
    };

    const auto none = [] (juce::ValueTree, juce::ValueTree) {};
    // Eight 32-bit slots fill 256 bits. The final 1 is the first channel of the next frame, which
    // shows in the right margin.
    const auto eight = std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 1 };
    // Appends the first slot of the next frame separately, because it starts at the frame boundary
    // and need not follow the last slot by one step. The list is taken by value, so the caller's
    // own stays unchanged.
    auto withNext = [] (std::vector<float> starts, float next)
    {
        starts.push_back (next);
        return starts;
    };
    const auto defaultSlots = withNext (slotsFrom (217.5f, 960.0f, 8), 7897.5f);

    const Case cases[] = {
        { "defaults", none, 8115, { 217.5f, 1177.5f }, { -7462.5f, -6502.5f }, defaultSlots, defaultSlots, eight },
        { "position 5 with the clock sink's half-bit delay",
          [&] (juce::ValueTree c, juce::ValueTree f)
          {
              // The pulse moves by five and a half bits, 217.5 + 150 + 15 = 382.5. The input cells
              // move by the half bit alone, to 232.5, and the output cells stay.
              c.setProperty (id.InputPhaseDelay, true, nullptr);
              f.setProperty (id.POSITION, 5, nullptr);
          },
          8115,
          { 382.5f, 1342.5f },
          { -7297.5f, -6337.5f },
          defaultSlots,
          withNext (slotsFrom (232.5f, 960.0f, 8), 7912.5f),
          eight },
        { "a clock sink ignores the output's half-bit delay",
          [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.OutputPhaseDelay, true, nullptr); },
          8115,
          { 217.5f, 1177.5f },
          { -7462.5f, -6502.5f },
          defaultSlots,
          defaultSlots,
          eight },
        { "a clock source delays FSYNC by the output's half bit",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // As a clock source, the output delay moves the pulse by 15 pixels while both rows
              // of cells stay. The input delay is switched on as well to show that it has no
              // effect in this mode.
              c.setProperty (id.CLOCK_SINK, false, nullptr);
              c.setProperty (id.OutputPhaseDelay, true, nullptr);
              c.setProperty (id.InputPhaseDelay, true, nullptr);
          },
          8115,
          { 232.5f, 1192.5f },
          { -7447.5f, -6487.5f },
          defaultSlots,
          defaultSlots,
          eight },
        { "24-bit words leave 16 bits empty at the end of the frame",
          [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.BitsPerWord, 24, nullptr); },
          8115,
          { 217.5f, 1177.5f },
          { -7462.5f, -6502.5f },
          withNext (slotsFrom (217.5f, 720.0f, 10), 7897.5f),
          withNext (slotsFrom (217.5f, 720.0f, 10), 7897.5f),
          { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1 } },
        { "64 bits per frame: two channels",
          [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.BitsPerFrame, 64, nullptr); },
          2355,
          { 217.5f, 1177.5f },
          { -1702.5f, -742.5f },
          { 217.5f, 1177.5f, 2137.5f },
          { 217.5f, 1177.5f, 2137.5f },
          { 1, 2, 1 } },
        { "a clock sink advances the output by its shift bits",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // Three bits are 90 pixels, so the output starts at 217.5 - 90 = 127.5 and the next
              // frame's cell moves equally, from 7897.5 to 7807.5. The input row stays.
              c.setProperty (id.OutputShiftEnabled, true, nullptr);
              c.setProperty (id.OutputShiftBits, 3, nullptr);
          },
          8115,
          { 217.5f, 1177.5f },
          { -7462.5f, -6502.5f },
          withNext (slotsFrom (127.5f, 960.0f, 8), 7807.5f),
          defaultSlots,
          eight },
        { "a clock source does not advance the output",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // The same shift as in the case before, so only the clock role accounts for the
              // different result.
              c.setProperty (id.CLOCK_SINK, false, nullptr);
              c.setProperty (id.OutputShiftEnabled, true, nullptr);
              c.setProperty (id.OutputShiftBits, 3, nullptr);
          },
          8115,
          { 217.5f, 1177.5f },
          { -7462.5f, -6502.5f },
          defaultSlots,
          defaultSlots,
          eight },
        { "a clock source delays the input by its shift bits",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // Two bits are 60 pixels to the right: 217.5 + 60 = 277.5. The output row stays.
              c.setProperty (id.CLOCK_SINK, false, nullptr);
              c.setProperty (id.InputShiftEnabled, true, nullptr);
              c.setProperty (id.InputShiftBits, 2, nullptr);
          },
          8115,
          { 217.5f, 1177.5f },
          { -7462.5f, -6502.5f },
          defaultSlots,
          withNext (slotsFrom (277.5f, 960.0f, 8), 7957.5f),
          eight },
        { "a position at the end of the frame shows the previous pulse in the margin",
          [&] (juce::ValueTree, juce::ValueTree f)
          {
              // Bit 255 starts at 217.5 + 255 * 30 = 7867.5 and the pulse is one bit wide. One
              // frame earlier it runs from 187.5 to 217.5, right up to the start of the shown
              // frame.
              f.setProperty (id.POSITION, 255, nullptr);
              f.setProperty (id.WIDTH, 1, nullptr);
          },
          8115,
          { 7867.5f, 7897.5f },
          { 187.5f, 217.5f },
          defaultSlots,
          defaultSlots,
          eight },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh fixture per case keeps the settings of one case out of the next.
        DiagramFixture f;
        c.setup (f.control(), f.fsync());
        auto& diagram = f.build();

        EXPECT_EQ (diagram.getWidth(), c.width);

        const auto pulses = diagram.getFsyncPulses();
        // ASSERT ends the test here if there are too few pulses, since the next lines index the
        // first two. The exact count is checked afterwards.
        ASSERT_GE (pulses.size(), 2);
        EXPECT_FLOAT_EQ (pulses[0].getStart(), c.previousPulse.getStart());
        EXPECT_FLOAT_EQ (pulses[0].getEnd(), c.previousPulse.getEnd());
        EXPECT_FLOAT_EQ (pulses[1].getStart(), c.shownPulse.getStart());
        EXPECT_FLOAT_EQ (pulses[1].getEnd(), c.shownPulse.getEnd());
        EXPECT_EQ (pulses.size(), 3) << "the frames before, of and after the shown one";

        // Both rows come from the same function and differ only in the shift passed in.
        const auto outputCells = diagram.getChannelCells (diagram.getOutputShift());
        const auto inputCells = diagram.getChannelCells (diagram.getInputShift());
        EXPECT_EQ (startsOf (outputCells), c.outputStarts);
        EXPECT_EQ (startsOf (inputCells), c.inputStarts);
        EXPECT_EQ (channelsOf (outputCells), c.channels);

        // 24 bits are 720 pixels. In a 32-bit slot of 960 this leaves 240 pixels between cells,
        // while 24-bit slots follow each other without a gap.
        for (auto& cell : outputCells)
            EXPECT_FLOAT_EQ (cell.end - cell.x, 720.0f) << "a cell always shows 24 bits";
    }
}

TEST (TimingDiagram, bitsPerWordIs24Or32)
{
    const auto& id = ids();
    const struct
    {
        juce::var value;
        int expected;
    } cases[] = { { 24, 24 }, { 32, 32 }, { 16, 32 }, { {}, 32 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString().toStdString());
        DiagramFixture f;

        // Setting a void value would leave the property in place, so the missing-property case
        // removes it instead.
        if (c.value.isVoid())
            f.control().removeProperty (id.BitsPerWord, nullptr);
        else
            f.control().setProperty (id.BitsPerWord, c.value, nullptr);

        EXPECT_EQ (TimingDiagram::getBitsPerWord (f.model), c.expected);
    }

    // Without a "ControlRegister" child the defaults stand in: 32 bits, 256 bits per
    // frame, and the module drives the clock, so the output's first bit is marked.
    DiagramFixture f;
    // Must precede build(), which reads the frame length. The 9 cells expected below are 256 / 32
    // = 8 channels plus the first of the next frame.
    f.model.tdmTree.removeAllChildren (nullptr);
    EXPECT_EQ (TimingDiagram::getBitsPerWord (f.model), 32);
    auto& diagram = f.build();
    EXPECT_EQ (diagram.getChannelCells (0.0f).size(), 9);

    const auto image = f.render();
    const auto output = tdmColour (id.OutputColor);
    EXPECT_TRUE (isPainted (image, 585, 52, output)) << "SCLK";
    EXPECT_TRUE (isPainted (image, 400, 110, output)) << "an output cell";
    EXPECT_EQ (runCentres (image, 10, tdmColour (id.FirstBitColor)), (std::vector<float> { 232.5f, 7912.5f }));
}

TEST (TimingDiagram, paintsEachLineInItsColour)
{
    const auto& id = ids();
    const auto input = tdmColour (id.InputColor);
    const auto output = tdmColour (id.OutputColor);
    const auto firstBit = tdmColour (id.FirstBitColor);

    struct Case
    {
        const char* name;
        Edit setup;
        // The colour of both SCLK and FSYNC: the input's for a clock sink, the output's for a
        // clock source.
        juce::Colour clock;
        bool highFirst;
        // Centres of the marked bit in this frame and the next: 217.5 + 15 = 232.5, and 7680
        // further on 7912.5. A clock sink's band follows the input, so half a bit of input delay
        // moves it to 247.5.
        std::vector<float> firstBitBands;
    };

    const Case cases[] = {
        { "clock sink", [] (juce::ValueTree, juce::ValueTree) {}, input, false, { 232.5f, 7912.5f } },
        { "inverted clock", [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.SCLK_POL, true, nullptr); },
          input,
          true,
          { 232.5f, 7912.5f } },
        { "clock sink, input delayed by half a bit",
          [&] (juce::ValueTree c, juce::ValueTree)
          { c.setProperty (id.InputPhaseDelay, true, nullptr); },
          input,
          false,
          { 247.5f, 7927.5f } },
        { "clock source with delayed input marks the output's first bit",
          [&] (juce::ValueTree c, juce::ValueTree)
          {
              // The two-bit input shift tells the rows apart: a band following the input would be
              // centred at 292.5, whereas the output's stays at 232.5.
              c.setProperty (id.CLOCK_SINK, false, nullptr);
              c.setProperty (id.InputShiftEnabled, true, nullptr);
              c.setProperty (id.InputShiftBits, 2, nullptr);
          },
          output,
          false,
          { 232.5f, 7912.5f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DiagramFixture f;
        c.setup (f.control(), f.fsync());
        f.build();
        const auto image = f.render();

        // SCLK in the first half of bit 20 (x 577.5 to 592.5): high level 28, low level 52.
        EXPECT_TRUE (isPainted (image, 585, c.highFirst ? 28 : 52, c.clock));
        // The opposite level must be empty, which shows that the line is at one level there and
        // not at both.
        EXPECT_TRUE (isBlank (image, 585, c.highFirst ? 52 : 28));
        // 15 pixels later, in the second half of the same bit, the clock has changed level.
        EXPECT_TRUE (isPainted (image, 600, c.highFirst ? 52 : 28, c.clock));

        // FSYNC high from 217.5 to 1177.5 (level 68), low after (level 92).
        EXPECT_TRUE (isPainted (image, 700, 68, c.clock));
        EXPECT_TRUE (isBlank (image, 700, 92));
        EXPECT_TRUE (isPainted (image, 1500, 92, c.clock));
        EXPECT_TRUE (isBlank (image, 1500, 68));

        // The data cells are filled in their row's colour at a quarter of its alpha.
        EXPECT_TRUE (isPainted (image, 400, 110, output));
        // A tolerance of 1 allows for rounding when the alpha is scaled down.
        EXPECT_NEAR (image.getPixelAt (400, 110).getAlpha(), 0x40, 1);
        EXPECT_TRUE (isPainted (image, 400, 150, input));

        // Above the rows only the first-bit bands and the outline show.
        EXPECT_EQ (runCentres (image, 10, firstBit), c.firstBitBands);
        EXPECT_TRUE (isPainted (image, 0, 10, tdmColour (id.OutlineColor)));
        EXPECT_TRUE (isBlank (image, 100, 10));
    }
}
