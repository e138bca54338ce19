/*
 * Reads a top-level component's window back as the X server shows it: it takes the X window id
 * from the component's peer, checks on its own display connection that the window is viewable,
 * grabs it with XGetImage as a ZPixmap, then copies each pixel into an RGB juce::Image by masking
 * and shifting its colour fields. Any failure along the way returns an empty image.
 */
#include "tools/WindowReadback.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kestrimon::tools
{
juce::Image readWindowPixels (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if (peer == nullptr)
        return {};

    // A connection of our own: the framework's display is private to it.
    std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    if (display == nullptr)
        return {};
    XSync (display.get(), False);

    // The peer's native handle is the X window id, cast through a pointer-sized integer.
    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    // XGetImage needs a viewable window, so an unmapped window or one with an unmapped ancestor
    // returns early.
    if (XGetWindowAttributes (display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    // XImage is freed by XDestroyImage on every return path.
    const auto destroy = [] (XImage* i) { XDestroyImage (i); };
    std::unique_ptr<XImage, decltype (destroy)> xImage (
        XGetImage (display.get(), window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap),
        destroy);
    if (xImage == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    // Counts a mask's trailing zero bits, e.g. 0xff0000 gives 16; a zero mask gives 0.
    const auto shift = [] (unsigned long mask) { int s = 0; while (mask != 0 && (mask & 1) == 0) { mask >>= 1; ++s; } return s; };
    const auto rs = shift (xImage->red_mask), gs = shift (xImage->green_mask), bs = shift (xImage->blue_mask);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto p = XGetPixel (xImage.get(), x, y);
            // With red_mask 0xff0000 and p = 0x336699, red is (p & 0xff0000) >> 16 = 0x33.
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((p & xImage->red_mask) >> rs),
                                                       (juce::uint8) ((p & xImage->green_mask) >> gs),
                                                       (juce::uint8) ((p & xImage->blue_mask) >> bs)));
        }
    return image;
}
} // namespace kestrimon::tools
