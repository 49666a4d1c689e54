// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/look/Skin.h"

#include "ids/Ids.h"
#include "teds/TEDS.h"

namespace
{
// Colours are written as their ARGB bits: opaque colours become negative ints.
juce::var colour (juce::uint32 argb)
{
    // The cast keeps the bit pattern, so opaque black, 0xff000000, is stored as -16777216. Readers
    // must cast back to uint32 before they build a colour.
    return static_cast<int> (argb);
}

// Builds one childless section from key and value pairs. The keys are passed as pointers, so the
// identifiers must live until the call returns; those from ids() are held by reference in the
// caller. A key listed twice would end with its last value.
juce::ValueTree makeSection (const juce::Identifier& type,
                             std::initializer_list<std::pair<const juce::Identifier*, juce::var>> values)
{
    juce::ValueTree section (type);

    for (auto& [key, value] : values)
        section.setProperty (*key, value, nullptr);

    return section;
}

// Builds a fresh, complete tree on each call and leaves the shared one alone; copyDefaultsInto()
// then merges it. Sections are looked up by type and the first match wins, so a second section of
// the same type would never be found by getSkinInt() or getSkinColour().
juce::ValueTree makeDefaultSkin()
{
    const auto& id = ids();
    juce::ValueTree skin (id.Skin);
    skin.setProperty (id.SkinDirectory, juce::String(), nullptr);

    skin.appendChild (makeSection (id.MainWindow,
                                   { { &id.MarginColor, colour (0xff000000) },
                                     { &id.MarginTop, 0 },
                                     { &id.MarginLeft, 0 },
                                     { &id.MarginBottom, 0 },
                                     { &id.MarginRight, 0 },
                                     { &id.ButtonBaseColor, colour (0xff202020) },
                                     { &id.ButtonTextColor, colour (0xffffffff) },
                                     { &id.ButtonOnColor, colour (0xff6eecfc) },
                                     { &id.ButtonOnTextColor, colour (0xff111111) },
                                     { &id.EditorBackgroundColor, colour (0xff202020) },
                                     { &id.EditorTextColor, colour (0xffffffff) },
                                     { &id.OutlineColor, colour (0xffffffff) },
                                     { &id.TabColor, colour (0xff111111) },
                                     { &id.TabFrontTextColor, colour (0xffffffff) },
                                     { &id.TabTextColor, colour (0xffeeeeee) },
                                     { &id.MenuTextColor, colour (0xffffffff) },
                                     { &id.MenuBackgroundColor, colour (0xff111111) } }),
                      nullptr);

    // Sizes are plain ints and colours go through colour(), so both kinds end up as int
    // properties. Nothing in the tree tells them apart; the reader has to know which one a key
    // holds.
    skin.appendChild (makeSection (id.ChannelsTab,
                                   { { &id.BackgroundColor, colour (0xff000000) },
                                     { &id.GroupBackgroundColor, colour (0xff111111) },
                                     { &id.TextColor, colour (0xffffffff) },
                                     { &id.MarginTop, 8 },
                                     { &id.MarginLeft, 5 },
                                     { &id.MarginBottom, 8 },
                                     { &id.MarginRight, 5 },
                                     { &id.ChannelHeight, 60 },
                                     { &id.ChannelGap, 6 },
                                     { &id.GroupHeaderHeight, 25 },
                                     { &id.GroupGap, 10 },
                                     { &id.OutputInputGap, 10 } }),
                      nullptr);

    // The meter colours are partly transparent: alpha 0xf0 is about 94 percent and 0xb8 about 72
    // percent. ReadoutFontScale and ControlY are fractions, and getSkinInt() or getSkinProperty()
    // would cut 0.7 and 0.145 down to 0.
    skin.appendChild (makeSection (id.Channel,
                                   { { &id.BackgroundColor, colour (0xff222222) },
                                     { &id.HighlightColor, colour (0xff333333) },
                                     { &id.MarginTop, 6 },
                                     { &id.MarginLeft, 4 },
                                     { &id.MarginBottom, 6 },
                                     { &id.MarginRight, 4 },
                                     { &id.MeterY, 38 },
                                     { &id.MeterHeight, 20 },
                                     { &id.ReadoutWidth, 140 },
                                     { &id.ReadoutFontScale, 0.7 },
                                     { &id.DigitalMeterOutlineColor, colour (0xff606060) },
                                     { &id.AnalogMeterOutlineColor, colour (0xff606060) },
                                     { &id.AnalogOutMeterStartColor, colour (0xf0376a73) },
                                     { &id.AnalogOutMeterEndColor, colour (0xb86eecfc) },
                                     { &id.AnalogOutLabelColor, colour (0xffc8f4ff) },
                                     { &id.AnalogInMeterStartColor, colour (0xf0d98445) },
                                     { &id.AnalogInMeterEndColor, colour (0xb8d98545) },
                                     { &id.AnalogInLabelColor, colour (0xffffb480) },
                                     { &id.DigitalOutMeterStartColor, colour (0xf0483562) },
                                     { &id.DigitalOutMeterEndColor, colour (0xb8b58eec) },
                                     { &id.DigitalOutLabelColor, colour (0xffffe5fd) },
                                     { &id.DigitalInMeterStartColor, colour (0xf08c8911) },
                                     { &id.DigitalInMeterEndColor, colour (0xb88c8a11) },
                                     { &id.DigitalInLabelColor, colour (0xffffeea2) },
                                     { &id.LabelX, 12 },
                                     { &id.ControlY, 0.145 } }),
                      nullptr);

    skin.appendChild (makeSection (id.AlertWindow,
                                   { { &id.BackgroundColor, colour (0xff323232) },
                                     { &id.TextColor, colour (0xffffffff) },
                                     { &id.OutlineColor, colour (0xffffffff) },
                                     { &id.IconColor, colour (0xff505050) } }),
                      nullptr);

    skin.appendChild (makeSection (id.ListBox,
                                   { { &id.BackgroundColor, colour (0xff111111) },
                                     { &id.TextColor, colour (0xffffffff) },
                                     { &id.RowHeight, 60 },
                                     { &id.MarginTop, 4 },
                                     { &id.MarginLeft, 4 },
                                     { &id.MarginBottom, 4 },
                                     { &id.MarginRight, 4 },
                                     { &id.RowBackgroundColor, colour (0xff323232) } }),
                      nullptr);

    skin.appendChild (makeSection (id.TDM,
                                   { { &id.OutlineColor, colour (0xffeeeeee) },
                                     { &id.LabelTextColor, colour (0xffffffff) },
                                     { &id.FirstBitColor, colour (0x804682b4) },
                                     { &id.InputColor, colour (0xfffffd93) },
                                     { &id.OutputColor, colour (0xffb58eec) } }),
                      nullptr);

    skin.appendChild (makeSection (id.ComboModule,
                                   { { &id.LabelTextColor, colour (0xffffffff) },
                                     { &id.LabelBackgroundColor, colour (0xff222222) },
                                     { &id.WarningColor, colour (0xfff0e71c) } }),
                      nullptr);

    // This section's type comes from the TEDS identifiers, not from ids(). createIconDrawable()
    // looks it up by the same identifier, so the two must stay in step, or the icons would get
    // transparent colours.
    skin.appendChild (makeSection (TEDS::ids().TEDS,
                                   { { &id.BackgroundColor, colour (0xff000000) },
                                     { &id.GroupBackgroundColor, colour (0xff111111) },
                                     { &id.HighlightColor, colour (0xff333333) },
                                     { &id.TextColor, colour (0xffd0d0d0) },
                                     { &id.ButtonBaseColor, colour (0xff909090) },
                                     { &id.ButtonHighlightColor, colour (0xffdddddd) },
                                     { &id.ButtonLowlightColor, colour (0xffbbbbbb) },
                                     { &id.ButtonOutlineColor, colour (0xff666666) },
                                     { &id.ButtonOverColor, colour (0xff454545) },
                                     { &id.ButtonDownColor, colour (0xff383838) },
                                     { &id.EditorBackgroundColor, colour (0x60e036d1) },
                                     { &id.EditorTextColor, colour (0xffffffff) } }),
                      nullptr);

    return skin;
}

// Our own artwork: a sine wave in a ring beside the letters TYX, with VORN below.
const char* const logoSvg = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 194.4 91.45" width="194.4" height="91.45">
  <g fill="none" stroke-linecap="round" stroke-linejoin="round">
    <circle cx="45.7" cy="45.7" r="38" stroke="#6eecfc" stroke-width="5"/>
    <path d="M17 45.7 C27 14 36 14 45.7 45.7 S64.4 77.4 74.4 45.7" stroke="#ffffff" stroke-width="4.5"/>
    <path d="M96 20 H124 M110 20 V62" stroke="#ffffff" stroke-width="7"/>
    <path d="M131 20 L145 41 L159 20 M145 41 V62" stroke="#ffffff" stroke-width="7"/>
    <path d="M166 20 L189 62 M189 20 L166 62" stroke="#ffffff" stroke-width="7"/>
    <path d="M97 71 L104 84 L111 71" stroke="#6eecfc" stroke-width="3"/>
    <circle cx="125" cy="77.5" r="6.5" stroke="#6eecfc" stroke-width="3"/>
    <path d="M140 84 V71 H146 A3.5 3.5 0 0 1 146 78 H140 M145 78 L151 84" stroke="#6eecfc" stroke-width="3"/>
    <path d="M160 84 V71 L172 84 V71" stroke="#6eecfc" stroke-width="3"/>
  </g>
</svg>
)svg";
} // namespace

namespace
{
// Copying replaces: a property that the default lacks is removed.
void copyDefaultsInto (juce::ValueTree& skin)
{
    // The defaults are built apart and merged into the existing nodes. copyPropertiesFrom()
    // handles a node's own properties but not its children, which is why the sections need the
    // loop below. A section in the skin that has no default counterpart is left as it is.
    const auto defaults = makeDefaultSkin();
    skin.copyPropertiesFrom (defaults, nullptr);

    for (const auto& section : defaults)
    {
        // A ValueTree is a handle to shared data, so writing through target changes the section
        // inside the skin. When no child has this type, the handle is invalid and a new section is
        // made.
        auto target = skin.getChildWithName (section.getType());

        if (! target.isValid())
        {
            target = juce::ValueTree (section.getType());
            // Appending before the properties are copied works because the skin and target refer
            // to the same node.
            skin.appendChild (target, nullptr);
        }

        target.copyPropertiesFrom (section, nullptr);
    }
}

/** Keeps the one skin tree for the life of the process. */
struct SkinHolder
{
    SkinHolder()
    {
        // Works on the member directly. Going through buildDefaultSkin() would call getSkin()
        // while its static holder is still being constructed, and entering that initialisation
        // again is undefined behaviour.
        copyDefaultsInto (tree);
    }

    // The type has to be given here, since copyDefaultsInto() copies properties and sections but
    // not the root's type. The initialiser runs before the constructor body, so the tree is valid
    // when it is filled.
    juce::ValueTree tree { ids().Skin };
};
} // namespace

// Returns the holder's own handle by reference. The language guards the construction of the
// static, but ValueTree has no locking of its own, so changes made to the tree afterwards must not
// overlap with reads on another thread.
juce::ValueTree& getSkin()
{
    // Built on the first call from any thread; concurrent first callers wait.
    static SkinHolder holder;
    return holder.tree;
}

void buildDefaultSkin()
{
    // If this is the first use, getSkin() has just filled the tree and the copy writes the same
    // values again. Sections are updated in place, so handles taken earlier, such as the one in a
    // button's record, still refer to the live section.
    copyDefaultsInto (getSkin());
}

int getSkinInt (const juce::Identifier& section, const juce::Identifier& key)
{
    // An unknown section needs no check here: getChildWithName() returns an invalid tree, which
    // getSkinProperty() turns into 0.
    return getSkinProperty (getSkin().getChildWithName (section), key);
}

int getSkinProperty (const juce::ValueTree& section, const juce::Identifier& key)
{
    if (! section.isValid())
        return 0;

    // The 0 passed as default covers a key missing from a valid section. A stored 0 and a missing
    // key therefore look the same to the caller.
    return static_cast<int> (section.getProperty (key, 0));
}

juce::BorderSize<int> getSkinMargins (const juce::ValueTree& section)
{
    const auto& id = ids();
    // BorderSize takes its values in the order top, left, bottom, right, not clockwise. The
    // ChannelsTab section gives 8, 5, 8, 5. Swapping two of them would still compile.
    return { getSkinProperty (section, id.MarginTop), getSkinProperty (section, id.MarginLeft),
             getSkinProperty (section, id.MarginBottom), getSkinProperty (section, id.MarginRight) };
}

juce::Colour getSkinColour (const juce::Identifier& section, const juce::Identifier& key)
{
    // For example, the ComboModule section's WarningColor is stored as -989412 and becomes
    // 0xfff0e71c again. A missing key gives transparent black, so text drawn in it would be
    // invisible.
    return juce::Colour (static_cast<juce::uint32> (getSkinInt (section, key)));
}

std::unique_ptr<juce::Drawable> createLogoDrawable()
{
    // Parsed anew on each call, so the caller owns an independent drawable. The raw string begins
    // right at the XML declaration, which must be the first thing in a document.
    if (auto svg = juce::XmlDocument::parse (logoSvg))
        return juce::Drawable::createFromSVG (*svg);

    return {};
}

//==============================================================================
// Made by the build from the desktop icon (ui/windows/ApplicationIconSvg.cpp.in).
extern const char* const applicationIconSvg;

juce::Image createApplicationIcon (int size)
{
    auto svg = juce::XmlDocument::parse (applicationIconSvg);
    auto drawable = svg != nullptr ? juce::Drawable::createFromSVG (*svg) : nullptr;

    // Tested before the image is made, because an Image needs a positive width and height. The
    // null drawable covers both text that is not XML and XML that is not an SVG.
    if (drawable == nullptr || size <= 0)
        return {};

    // The last argument clears the pixels, so the parts that the drawing does not cover stay
    // transparent.
    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);
    // Centred placement keeps the drawing's proportions, so one that is not square leaves
    // transparent bands in the square image.
    drawable->drawWithin (g, icon.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return icon;
}

namespace
{
// Gives each peer of one window the icon. The framework replaces a window's peer when
// its title bar, resizability or look and feel changes, and a new peer starts without
// an icon. Lives as long as the window and deletes itself with it.
class WindowIconKeeper : private juce::ComponentListener
{
public:
    // Must be created with new, since the object deletes itself when the window goes. The image is
    // drawn once here and reused for later peers.
    explicit WindowIconKeeper (juce::DocumentWindow& windowToKeep)
        : window (windowToKeep)
        , icon (createApplicationIcon (256)) // the window manager scales it down
    {
        // DocumentWindow::setIcon reaches only a title bar that JUCE draws.
        window.setIcon (icon);
        window.addComponentListener (this);
        // Covers a window that is already on the desktop. Without a peer this does nothing, and
        // the hierarchy callback applies the icon once there is one.
        applyToPeer();
    }

private:
    void applyToPeer()
    {
        // The hierarchy changes more than once for one peer (on the desktop, then shown),
        // and each setting sends the whole icon to the X server and waits for it.
        auto* peer = window.getPeer();
        const auto* handle = peer != nullptr ? peer->getNativeHandle() : nullptr;

        // Both values are compared because a new peer can be allocated at the address of a deleted
        // one; the native handle then tells them apart. A peer without a native handle is left for
        // a later callback.
        if (handle == nullptr || (peer == iconPeer && handle == iconHandle))
            return;

        peer->setIcon (icon);
        // Remembered after the icon is set and used for comparison only. The peer may be deleted
        // while this pointer is kept, so it must never be dereferenced.
        iconPeer = peer;
        iconHandle = handle;
    }

    void componentParentHierarchyChanged (juce::Component&) override { applyToPeer(); }

    void componentBeingDeleted (juce::Component&) override
    {
        // Unregisters while the window can still be reached through the reference. Deleting has to
        // be the last statement, because no member may be touched after it.
        window.removeComponentListener (this);
        delete this;
    }

    juce::DocumentWindow& window;
    const juce::Image icon;
    // The peer and native window that have the icon.
    const juce::ComponentPeer* iconPeer = nullptr;
    const void* iconHandle = nullptr;
};

// Marks a window in its own property set, so the mark disappears with the window and no separate
// list of windows is needed.
const juce::Identifier iconKeptProperty ("VornApplicationIcon");
} // namespace

void setApplicationIcon (juce::DocumentWindow& window)
{
    if (window.getProperties().contains (iconKeptProperty))
        return;

    window.getProperties().set (iconKeptProperty, true);
    // Not a leak: the keeper registers itself as a listener of the window and is deleted in
    // componentBeingDeleted(). A second keeper would send the icon to each peer twice, which the
    // property above prevents.
    new WindowIconKeeper (window);
}
