// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/modules/TimingDiagram.h"

#include "device/models/TDMConfiguration.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"

namespace
{
constexpr float lineThickness = 1.5f;
constexpr juce::uint32 labelColour = 0xffffffff;

juce::ValueTree getControl (const TDMConfiguration& configuration)
{
    return configuration.tdmTree.getChildWithName (ids().ControlRegister);
}

juce::ValueTree getFsync (const TDMConfiguration& configuration)
{
    return configuration.tdmTree.getChildWithName (ids().FsyncFormatRegister);
}

// A missing child or property reads as false or 0.
bool getBool (const juce::ValueTree& node, const juce::Identifier& property)
{
    return (bool) node.getProperty (property, false);
}

int getInt (const juce::ValueTree& node, const juce::Identifier& property)
{
    return (int) node.getProperty (property, 0);
}

float highLevel (juce::Rectangle<float> row)
{
    return row.getY() + 0.2f * row.getHeight();
}

float lowLevel (juce::Rectangle<float> row)
{
    return highLevel (row) + 0.6f * row.getHeight();
}

void strokeSignal (juce::Graphics& g, const juce::Path& path)
{
    g.strokePath (path, juce::PathStrokeType (lineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Colour getTdmColour (const juce::Identifier& key)
{
    return getSkinColour (ids().TDM, key);
}
} // namespace

//==============================================================================
TimingDiagram::TimingDiagram (TDMConfiguration& configurationToUse)
    : configuration (configurationToUse)
{
}

TimingDiagram::~TimingDiagram() = default;

int TimingDiagram::getWidthForFrame (int bitsPerFrame)
{
    return juce::roundToInt (bitWidth * ((float) bitsPerFrame + marginBits + marginBits));
}

juce::Rectangle<float> TimingDiagram::getRow (int index, float width)
{
    return { 0.0f, 20.0f + 40.0f * (float) index, width, 40.0f };
}

int TimingDiagram::getBitsPerWord (const TDMConfiguration& configuration)
{
    return getInt (getControl (configuration), ids().BitsPerWord) == 24 ? 24 : 32;
}

bool TimingDiagram::isClockSink() const
{
    return getBool (getControl (configuration), ids().CLOCK_SINK);
}

//==============================================================================
juce::Array<juce::Range<float>> TimingDiagram::getFsyncPulses() const
{
    const auto& id = ids();
    const auto control = getControl (configuration);
    const auto fsync = getFsync (configuration);

    // The half-bit delay belongs to the side that drives the clock.
    const auto delayed = getBool (control, isClockSink() ? id.InputPhaseDelay : id.OutputPhaseDelay);
    const auto delay = delayed ? 0.5f : 0.0f;
    const auto position = (float) getInt (fsync, id.POSITION);
    const auto pulseWidth = (float) getInt (fsync, id.WIDTH);
    const auto frameLength = bitWidth * (float) configuration.getBitsPerFrame();
    const auto width = (float) getWidth();

    juce::Array<juce::Range<float>> pulses;

    // From the frame before the shown one, so that the end of its pulse shows.
    for (auto xs = frameStart - frameLength; pulses.isEmpty() || xs < width; xs += frameLength)
    {
        const auto rise = xs + bitWidth * (position + delay);
        pulses.add ({ rise, rise + bitWidth * pulseWidth });
    }

    return pulses;
}

float TimingDiagram::getOutputShift() const
{
    const auto& id = ids();
    const auto control = getControl (configuration);

    if (isClockSink() && getBool (control, id.OutputShiftEnabled))
        return -(float) getInt (control, id.OutputShiftBits);

    return 0.0f;
}

float TimingDiagram::getInputShift() const
{
    const auto& id = ids();
    const auto control = getControl (configuration);

    if (isClockSink())
        return getBool (control, id.InputPhaseDelay) ? 0.5f : 0.0f;

    return getBool (control, id.InputShiftEnabled) ? (float) getInt (control, id.InputShiftBits) : 0.0f;
}

juce::Array<TimingDiagram::ChannelCell> TimingDiagram::getChannelCells (float shift) const
{
    const auto bitsPerFrame = configuration.getBitsPerFrame();
    const auto bitsPerWord = getBitsPerWord (configuration);
    const auto channelsPerFrame = bitsPerFrame / bitsPerWord;
    const auto remainingBits = bitsPerFrame - channelsPerFrame * bitsPerWord;
    const auto width = (float) getWidth();

    juce::Array<ChannelCell> cells;
    int channel = 0;

    for (auto x = (shift + marginBits) * bitWidth; x < width;)
    {
        ChannelCell cell;
        cell.x = x;
        cell.end = x + dataCellBits * bitWidth;
        cell.slotEnd = x + bitWidth * (float) bitsPerWord;
        cell.channel = ++channel;
        cells.add (cell);

        x = cell.slotEnd;

        // The bits left over at the end of the frame carry no channel.
        if (channel >= channelsPerFrame)
        {
            x += bitWidth * (float) remainingBits;
            channel = 0;
        }
    }

    return cells;
}

//==============================================================================
void TimingDiagram::paint (juce::Graphics& g)
{
    const auto& id = ids();
    const auto control = getControl (configuration);
    const auto width = (float) getWidth();
    const auto clockSink = isClockSink();

    // The module receives SCLK and FSYNC as a clock sink and drives them as a source.
    const auto clockColour = getTdmColour (clockSink ? id.InputColor : id.OutputColor);

    // SCLK: bit boundaries on -22.5 + 30k, so that one falls on the frame start.
    {
        const auto row = getRow (0, width);
        const auto high = highLevel (row);
        const auto low = lowLevel (row);
        const auto highFirst = getBool (control, id.SCLK_POL);
        const auto firstLevel = highFirst ? high : low;
        const auto secondLevel = highFirst ? low : high;
        const auto start = frameStart - 8.0f * bitWidth;

        juce::Path clock;
        clock.startNewSubPath (start, firstLevel);

        for (auto x = start; x < width; x += bitWidth)
        {
            clock.lineTo (x + bitWidth * 0.5f, firstLevel);
            clock.lineTo (x + bitWidth * 0.5f, secondLevel);
            clock.lineTo (x + bitWidth, secondLevel);
            clock.lineTo (x + bitWidth, firstLevel);
        }

        g.setColour (clockColour);
        strokeSignal (g, clock);
    }

    // FSYNC
    {
        const auto row = getRow (1, width);
        const auto high = highLevel (row);
        const auto low = lowLevel (row);
        const auto pulses = getFsyncPulses();

        juce::Path fsync;
        fsync.startNewSubPath (frameStart - bitWidth * (float) configuration.getBitsPerFrame(), low);

        for (const auto& pulse : pulses)
        {
            fsync.lineTo (pulse.getStart(), low);
            fsync.lineTo (pulse.getStart(), high);
            fsync.lineTo (pulse.getEnd(), high);
            fsync.lineTo (pulse.getEnd(), low);
        }

        if (pulses.getLast().getEnd() < width)
            fsync.lineTo (width, low);

        strokeSignal (g, fsync);
    }

    const auto outputColour = getTdmColour (id.OutputColor);
    g.setColour (outputColour);
    const auto outputFirstBit = drawChannels (g, getRow (2, width), getOutputShift(), outputColour.getARGB());
    const auto inputFirstBit = drawChannels (g, getRow (3, width), getInputShift(), getTdmColour (id.InputColor).getARGB());

    // The first bit of each frame, on the side that receives the clock.
    const auto firstBit = clockSink ? inputFirstBit : outputFirstBit;
    const auto frameLength = bitWidth * (float) configuration.getBitsPerFrame();
    g.setColour (getTdmColour (id.FirstBitColor));

    for (auto x = firstBit.getX(); x < width; x += frameLength)
        g.fillRect (juce::Rectangle<float> (x, 0.0f, firstBit.getWidth(), (float) getHeight()));

    g.setColour (getTdmColour (id.OutlineColor));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

juce::Rectangle<float> TimingDiagram::drawChannels (juce::Graphics& g, juce::Rectangle<float> row, float shift, juce::uint32 argb)
{
    const auto colour = juce::Colour (argb);
    const auto high = highLevel (row);
    const auto amplitude = 0.6f * row.getHeight();
    const auto middle = high + amplitude * 0.5f;
    const auto firstSlot = (shift + marginBits) * bitWidth;

    // The idle level before the frame.
    g.setColour (colour);
    g.drawLine (0.0f, middle, firstSlot, middle, lineThickness);

    for (const auto& cell : getChannelCells (shift))
    {
        juce::Path path;
        path.startNewSubPath (cell.x, middle);
        path.lineTo (cell.x, high);
        path.lineTo (cell.end, high);
        path.lineTo (cell.end, high + amplitude);
        path.lineTo (cell.x, high + amplitude);
        path.closeSubPath();

        // The idle level for the rest of the slot.
        path.addLineSegment ({ cell.end, middle, cell.slotEnd, middle }, lineThickness);

        g.setColour (colour.withAlpha ((juce::uint8) 0x40));
        g.fillPath (path);
        g.setColour (colour);
        strokeSignal (g, path);

        g.setColour (juce::Colour (labelColour));
        g.drawText ("Channel " + juce::String (cell.channel),
                    juce::Rectangle<int> (juce::roundToInt (cell.x), juce::roundToInt (high),
                                          juce::roundToInt (cell.end - cell.x), juce::roundToInt (amplitude)),
                    juce::Justification::centred, false);
    }

    return { firstSlot, high, bitWidth, amplitude };
}
