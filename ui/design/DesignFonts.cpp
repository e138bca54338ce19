/*
 * Creates the two embedded OpenType faces once, as a static pair, and hands out fonts of either
 * face at a given pixel height.
 */
#include "ui/design/DesignFonts.h"

#include "KestrimonResources.h"

namespace design
{
namespace
{
struct Faces
{
    juce::Typeface::Ptr display = juce::Typeface::createSystemTypefaceFor (KestrimonResources::KestrimonDisplay_otf,
                                                                           (size_t) KestrimonResources::KestrimonDisplay_otfSize);
    juce::Typeface::Ptr text = juce::Typeface::createSystemTypefaceFor (KestrimonResources::KestrimonText_otf,
                                                                        (size_t) KestrimonResources::KestrimonText_otfSize);
};

const Faces& getFaces()
{
    static const Faces faces; // thread-safe first use; lives until the module unloads
    return faces;
}
} // namespace

juce::Typeface::Ptr getTypeface (bool display)
{
    const auto& faces = getFaces();
    return display ? faces.display : faces.text;
}

juce::Font getFont (float height, bool display)
{
    auto face = getTypeface (display);
    // A null face falls back to the default font, bold for display text, so text still renders.
    return face != nullptr ? juce::Font (face).withHeight (height) : juce::Font (height, display ? juce::Font::bold : juce::Font::plain);
}
} // namespace design
