#include "ui/design/DesignFonts.h"

namespace design
{
namespace
{
struct Faces
{
    juce::Typeface::Ptr display, text;

    Faces()
    {
        // Until the product's own faces are embedded, the platform's sans-serif stands in.
        display = juce::Typeface::createSystemTypefaceFor (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::bold));
        text = juce::Typeface::createSystemTypefaceFor (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain));
    }
};

const Faces& getFaces()
{
    static const Faces faces; // thread-safe first use; lives until the module unloads
    return faces;
}
} // namespace

juce::Font getFont (float height, bool display)
{
    const auto& faces = getFaces();
    auto face = display ? faces.display : faces.text;
    return face != nullptr ? juce::Font (face).withHeight (height) : juce::Font (height, display ? juce::Font::bold : juce::Font::plain);
}
} // namespace design
