// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/channels/MeterComponent.h"

#include "device/ModuleCodes.h"
#include "ids/Ids.h"
#include "ui/look/Skin.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// No reading: the decibel units bottom out here.
constexpr float silenceDb = -144.0f;

float decibels (float x)
{
    return 20.0f * std::log10 (x);
}
} // namespace

//==============================================================================
float MeterComponent::Adapter::convert (int u, float x) const
{
    switch (u)
    {
        case MeterUnit::volts:
            return x * scale;
        case MeterUnit::dBV:
        case MeterUnit::dBA:
            return x > 0.0f ? decibels (x * scale) : silenceDb;
        case MeterUnit::dBu:
            return x > 0.0f ? decibels (x * scale / 0.7746f) : silenceDb;
        case MeterUnit::milliamps:
            return x * scale * 1000.0f;
        case MeterUnit::percent:
            return x * 100.0f;
        case MeterUnit::dBFS:
            return x > 0.0f ? juce::jmax (decibels (x), silenceDb) : silenceDb;
        default:
            return value;
    }
}

void MeterComponent::PeakAdapter::update (int u)
{
    // The float one unit in the last place above 2^-31, as the unit's own scale uses.
    value = convert (u, static_cast<float> (raw) * 4.6566134e-10f);
}

void MeterComponent::RMSAdapter::update (int u)
{
    // A negative mean square gives not-a-number, which reads as below the scale.
    const auto normalised = std::sqrt (static_cast<double> (raw) * std::ldexp (1.0, -63));
    value = convert (u, static_cast<float> (normalised));
}

float MeterComponent::RMSAdapter::convert (int u, float x) const
{
    // The RMS of a full-scale sine wave is full scale / sqrt 2: show it as 0 dBFS.
    const auto result = Adapter::convert (u, x);
    return u == MeterUnit::dBFS ? result + 3.0f : result;
}

//==============================================================================
MeterComponent::MeterComponent (juce::Label* readoutToUse, float fullScaleValue, float maximum, int type, int initialUnit)
    : readout (readoutToUse)
    , fullScale (fullScaleValue)
    , meterMaximum (maximum)
    , channelType (type)
    , unit (initialUnit)
{
    // paint() fills every pixel, so a reading redraws the meter and nothing behind it.
    setOpaque (true);
}

MeterComponent::~MeterComponent() = default;

void MeterComponent::setValue (juce::int32 peak, juce::int64 meanSquare)
{
    // Twenty polls a second per strip, also while another tab shows, the strip is
    // scrolled out of view or the window is hidden: a meter nobody sees keeps its
    // reading, neither formats nor posts it, and draws it once it shows again.
    if (! isShowingOnScreen (*this))
    {
        keepReading (peak, meanSquare);
        return;
    }

    peakAdapter.raw = peak;
    rmsAdapter.raw = meanSquare;

    const auto previous = current->value;
    current->update (unit);

    const auto v = current->value;
    const auto unchanged = v == previous || (std::isnan (v) && std::isnan (previous));

    if (readout != nullptr)
    {
        // A readout beside the meter shows when it is visible itself; any other is asked in full.
        const auto readoutShows = readout->getParentComponent() == getParentComponent() ? readout->isVisible()
                                                                                        : isShowingOnScreen (*readout);

        if (! readoutShows)
        {
            readoutStale = true;
        }
        else if (! unchanged || readoutStale)
        {
            readout->setText (v >= bottom ? formatReadout (v, decimals, unit) : juce::String(), juce::dontSendNotification);
            readoutStale = false;
        }
    }

    if (redrawAll)
    {
        redrawAll = false;
        repaint();
    }
    else if (! unchanged)
    {
        const auto area = getChangedArea (previous, v);

        if (! area.isEmpty())
            repaint (area);
    }
}

void MeterComponent::keepReading (juce::int32 peak, juce::int64 meanSquare)
{
    peakAdapter.raw = peak;
    rmsAdapter.raw = meanSquare;
    current->update (unit);
    redrawAll = true;
    readoutStale = true;
}

void MeterComponent::showLastReading()
{
    // A readout hidden meanwhile (its strip collapsed) is behind too.
    if (redrawAll || (readoutStale && readout != nullptr))
        setValue (peakAdapter.raw, rmsAdapter.raw);
}

namespace
{
/** The last answer of a window to whether it is minimised. */
struct MinimisedState
{
    const juce::ComponentPeer* peer = nullptr;
    double askedAt = 0.0;
    bool minimised = false;
};

// Enough for the main window and the few that open beside it; the oldest answer
// makes room for a new window.
std::array<MinimisedState, 4> minimisedStates;

MinimisedState& minimisedStateOf (const juce::ComponentPeer* peer)
{
    auto* oldest = &minimisedStates.front();

    for (auto& state : minimisedStates)
    {
        if (state.peer == peer)
            return state;

        if (state.askedAt < oldest->askedAt)
            oldest = &state;
    }

    *oldest = { peer, -1.0e9, false };
    return *oldest;
}
} // namespace

bool MeterComponent::isShowingOnScreen (const juce::Component& component)
{
    // Visible all the way up, and not clipped away by a parent (a strip scrolled out
    // of its viewport); then the window must not be minimised.
    const auto* outermost = &component;
    auto area = component.getLocalBounds();

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (! c->isVisible())
            return false;

        if (auto* parent = c->getParentComponent())
        {
            area = (area + c->getPosition()).getIntersection (parent->getLocalBounds());

            if (area.isEmpty())
                return false;
        }

        outermost = c;
    }

    auto* peer = outermost->getPeer();

    if (peer == nullptr)
        return false;

    // Component::isShowing() asks the X server whether the window is minimised, a
    // round trip for every meter of every beat; one answer serves all the meters and
    // readouts of a window for several beats.
    auto& state = minimisedStateOf (peer);
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - state.askedAt > minimisedStateLifetimeMs)
        state = { peer, now, peer->isMinimised() };

    return ! state.minimised;
}

void MeterComponent::askAgainWhetherMinimised (const juce::ComponentPeer* peer)
{
    // Taken as shown, a paint would prove nothing: the framework paints a minimised
    // window too, and every meter's repaint would keep its meters running.
    if (peer == nullptr)
        return;

    if (auto& state = minimisedStateOf (peer); state.minimised)
        state.askedAt = -1.0e9;
}

juce::Rectangle<int> MeterComponent::getChangedArea (float from, float to) const
{
    // The bar's end as drawn, or -1 without a bar. Past the bar's end plus its rounding,
    // every reading looks the same.
    const auto end = [this] (float v)
    {
        const auto w = (v - bottom) * pixelsPerUnit;
        return v >= bottom && w > 0.0f ? juce::jmin (w, static_cast<float> (bar.getWidth() + cornerSize)) : -1.0f;
    };

    const auto a = end (from);
    const auto b = end (to);

    if (a == b)
        return {};

    // The rounded end reaches the corner size to the left of the bar's end, and the
    // edge's antialiasing one pixel to either side.
    const auto low = juce::jmax (0.0f, juce::jmin (a, b));
    const auto high = juce::jmax (a, b);
    const auto left = bar.getX() + static_cast<int> (std::floor (low - cornerSize)) - 1;
    const auto right = bar.getX() + static_cast<int> (std::ceil (high)) + 1;
    auto area = juce::Rectangle<int>::leftTopRightBottom (left, bar.getY(), right, bar.getBottom()).getIntersection (bar);

    // The block left of the bar shows whenever there is a bar.
    if ((a < 0.0f) != (b < 0.0f))
        area = area.getUnion (getBlockArea());

    return area;
}

juce::Rectangle<int> MeterComponent::getBlockArea() const
{
    return { 3, bar.getY(), bar.getX() - 3, bar.getHeight() };
}

void MeterComponent::setUnit (int newUnit)
{
    unit = newUnit;

    const auto s = (newUnit >= MeterUnit::volts && newUnit <= MeterUnit::dBA) ? fullScale : 1.0f;
    peakAdapter.scale = s;
    rmsAdapter.scale = s;

    updateRange();
    setValue (peakAdapter.raw, rmsAdapter.raw);
}

void MeterComponent::updateRange()
{
    switch (unit)
    {
        case MeterUnit::dBV:
        case MeterUnit::dBu:
        case MeterUnit::dBA:
        case MeterUnit::dBFS:
            bottom = -60.0f;
            break;
        default:
            bottom = 0.0f;
            break;
    }

    const auto m = current->convert (unit, meterMaximum / fullScale);
    top = juce::jmax (bottom, std::ceil (m * 0.2f) * 5.0f);

    rebuildTicks();

    decimals = unit == MeterUnit::milliamps ? 0 : (unit == MeterUnit::volts ? 3 : 2);
    readoutStale = true;
    repaint();
}

void MeterComponent::setPeakMode (bool usePeak)
{
    current = usePeak ? static_cast<Adapter*> (&peakAdapter) : static_cast<Adapter*> (&rmsAdapter);
    setValue (peakAdapter.raw, rmsAdapter.raw);
    updateRange();
}

void MeterComponent::setShowScale (bool shouldShow)
{
    if (showScale == shouldShow)
        return;

    showScale = shouldShow;
    resized();
    repaint();
}

//==============================================================================
juce::String MeterComponent::formatReadout (float value, int numDecimals, int u)
{
    // Built in one buffer: the readout changes twenty times a second per strip, and
    // this way it costs one string.
    char text[64];
    int length;

    if (numDecimals <= 0)
    {
        // Rounded to the nearest integer, ties to even.
        length = std::snprintf (text, sizeof (text), "%.0f", static_cast<double> (std::nearbyint (value)));
    }
    else
    {
        length = std::snprintf (text, sizeof (text), "%.*f", numDecimals, static_cast<double> (value));
    }

    length = juce::jlimit (0, (int) sizeof (text) - 1, length);
    const char* number = text;

    // A value that rounds to zero reads without a sign.
    if (text[0] == '-' && std::strspn (text + 1, "0.") == (size_t) (length - 1))
        ++number;

    std::snprintf (text + length, sizeof (text) - (size_t) length, " %s",
                   getUnitName (static_cast<MeterUnit> (u)).toRawUTF8());

    return juce::String (juce::CharPointer_UTF8 (number));
}

juce::String MeterComponent::formatTickLabel (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value == 0.0 ? 0.0 : value);
    return text;
}

void MeterComponent::rebuildTicks()
{
    ticks.clearQuick();

    const auto length = static_cast<double> (bar.getWidth());
    const auto n = std::floor (length / 65.0);

    if (n < 1.0 || top <= bottom)
        return;

    const auto span = static_cast<double> (top) - static_cast<double> (bottom);
    const auto d = n / span;
    const auto e = std::floor (std::log10 (d));
    const auto k = juce::jlimit (0, 10, static_cast<int> (std::floor (d * std::pow (10.0, -e))));

    static constexpr int divisors[] = { 1, 1, 2, 4, 4, 5, 10, 10, 10, 10, 10 };
    const auto step = 1.0 / (std::pow (10.0, e) * divisors[k]);

    auto v = std::nearbyint (bottom / step) * step;
    auto position = (v - bottom) / span * length;

    // A mark whose label would touch the end mark's label is left out: the end mark
    // stays. Labels are drawn centred on their mark, in the font paint() draws with.
    const juce::Font font;
    const auto topLabel = formatTickLabel (top);
    const auto topLabelStart = length - font.getStringWidthFloat (topLabel) / 2.0;

    while (v < top)
    {
        const auto label = formatTickLabel (v);

        if (position + font.getStringWidthFloat (label) / 2.0 + minimumLabelGap < topLabelStart)
            ticks.add ({ label, static_cast<float> (v), static_cast<float> (position) });

        v += step;
        position += length * step / span;
    }

    ticks.add ({ topLabel, top, static_cast<float> (length) });
    pixelsPerUnit = static_cast<float> (length / span);
}

//==============================================================================
void MeterComponent::lookAndFeelChanged()
{
    const auto& id = ids();
    const juce::Identifier* outline = &id.AnalogMeterOutlineColor;
    const juce::Identifier* start = &id.AnalogOutMeterStartColor;
    const juce::Identifier* end = &id.AnalogOutMeterEndColor;

    if (channelType == ChannelType::digitalBusInput || channelType == ChannelType::tdmInput)
    {
        outline = &id.DigitalMeterOutlineColor;
        start = &id.DigitalInMeterStartColor;
        end = &id.DigitalInMeterEndColor;
    }
    else if (channelType == ChannelType::digitalBusOutput || channelType == ChannelType::tdmOutput)
    {
        outline = &id.DigitalMeterOutlineColor;
        start = &id.DigitalOutMeterStartColor;
        end = &id.DigitalOutMeterEndColor;
    }
    else if (channelType >= 0 && channelType < ChannelType::amplifierOutput)
    {
        start = &id.AnalogInMeterStartColor;
        end = &id.AnalogInMeterEndColor;
    }

    outlineColour = getSkinColour (id.Channel, *outline);
    startColour = getSkinColour (id.Channel, *start);
    endColour = getSkinColour (id.Channel, *end);

    if (readout != nullptr)
    {
        // The label fills its whole area with this black, so nothing behind it needs
        // drawing when its text changes.
        readout->setColour (juce::Label::backgroundColourId, juce::Colour (0xff000000));
        readout->setColour (juce::Label::outlineColourId, outlineColour);
        readout->setOpaque (true);
    }
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (juce::Colour (0xff000000));

    g.setColour (outlineColour);
    g.drawRect (0, 1, width, height - 2, 1);

    {
        juce::Graphics::ScopedSaveState state (g);

        juce::ColourGradient gradient (startColour, 0.0f, 1.0f, startColour, 0.0f, static_cast<float> (height - 2), false);
        gradient.addColour (0.5, endColour);
        g.setGradientFill (gradient);

        const auto v = current->value;
        const auto w = (v - bottom) * pixelsPerUnit;

        if (v >= bottom && w > 0.0f)
        {
            g.fillRect (getBlockArea());
            g.reduceClipRegion (bar);
            g.fillRoundedRectangle (static_cast<float> (bar.getX()) - cornerSize, static_cast<float> (bar.getY()),
                                    juce::jmax (0.0f, w + cornerSize), static_cast<float> (bar.getHeight()), cornerSize);
        }
    }

    if (showScale)
    {
        g.setColour (juce::Colours::white);

        // A reading repaints a narrow span: lay out only the labels that reach into it.
        const auto clip = g.getClipBounds().toFloat();

        for (const auto& tick : ticks)
        {
            const juce::Rectangle<float> area (static_cast<float> (bar.getX()) + tick.position - 50.0f,
                                               static_cast<float> (height) * 0.1f - 2.0f,
                                               100.0f,
                                               static_cast<float> (height) * 0.9f);

            if (area.intersects (clip))
                g.drawText (tick.label, area, juce::Justification::centred, true);
        }
    }
}

void MeterComponent::resized()
{
    const auto width = juce::jmax (0, getWidth() - 36);

    if (showScale)
        bar = { 18, 4, width, juce::jmax (0, getHeight() - 8) };
    else
        bar = { 18, 3, width, juce::jmax (0, getHeight() - 6) };

    rebuildTicks();
}
