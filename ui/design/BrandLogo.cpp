/*
 * Parses the embedded SVG into one drawable and returns its combined outline; parse failures
 * return an empty path.
 */
#include "ui/design/BrandLogo.h"

#include "KestrimonResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace design
{
juce::Path readLogoOutline()
{
    auto svg = juce::parseXML (juce::String::fromUTF8 (KestrimonResources::KestrimonLogo_svg, KestrimonResources::KestrimonLogo_svgSize));
    if (svg == nullptr)
        return {};
    const auto drawable = juce::Drawable::createFromSVG (*svg);
    if (drawable == nullptr)
        return {};
    auto path = drawable->getOutlineAsPath();
    // Even-odd filling keeps the logo's inner shapes as holes.
    path.setUsingNonZeroWinding (false);
    return path;
}
} // namespace design
