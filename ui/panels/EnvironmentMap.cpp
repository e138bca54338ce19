/*
 * Decodes new-style run-length Radiance RGBE bytes into linear float RGB, keeps one process-wide
 * decoded copy of the bundled studio picture, and uploads a picture as a mipmapped float texture.
 * decodeRadianceHDR walks the bytes with HdrByteReader: the header, the resolution line, then each
 * row's channel planes, expanded and converted to floats. EnvironmentMapTexture::bind uploads on
 * its first call, using one grey texel when there is no decoded picture, and records in ready
 * whether the upload matched. releaseTexture undoes this so the next bind rebuilds.
 */
#include "EnvironmentMap.h"
#include "GLTextureSetup.h"
#include "KestrimonResources.h"
#include "resources/EnvironmentMapResource.h"

#include <cmath>

using namespace juce::gl;

namespace
{
/** A cursor over the given bytes; every read checks the end first. */
struct HdrByteReader
{
    const juce::uint8* data;
    size_t size, pos = 0;

    bool atEnd() const noexcept { return pos >= size; }
    size_t left() const noexcept { return size - pos; }

    /** The text to the next line feed (or the end), without it; the feed is consumed. */
    juce::String readLine()
    {
        const auto start = pos;
        while (pos < size && data[pos] != '\n')
            ++pos;
        juce::String line (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (data + start)),
                           juce::CharPointer_UTF8 (reinterpret_cast<const char*> (data + pos)));
        if (pos < size)
            ++pos;
        return line;
    }
};

bool parseDecimal (const juce::String& text, int& value)
{
    // Nine digits at most keeps the value below 10^9, which fits in int, so getIntValue cannot
    // overflow. Signs and inner spaces are rejected.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return false;
    value = text.getIntValue();
    return true;
}
} // namespace

bool EnvironmentMapImage::decodeRadianceHDR (const void* bytes, size_t size)
{
    // State is reset first, so a failed decode leaves width, height and hasData empty whatever an
    // earlier decode held.
    hasData = false;
    errorText.clear();
    width = height = 0;
    pixels.clear();

    const auto fail = [this] (const char* message)
    {
        errorText = message;
        pixels.clear();
        pixels.shrink_to_fit();
        return false;
    };

    // A null pointer is read as zero bytes, so the magic check fails instead of dereferencing it.
    HdrByteReader in { static_cast<const juce::uint8*> (bytes), bytes == nullptr ? 0 : size };

    const auto magic = in.readLine().trim();
    if (magic != "#?RADIANCE" && magic != "#?RGBE")
        return fail ("Not a Radiance RGBE file");

    if (in.atEnd())
        return fail ("Unsupported HDR pixel format");
    bool formatSeen = false;
    while (! in.atEnd())
    {
        const auto line = in.readLine().trim();
        if (line.isEmpty())
            break;
        // Other header lines are ignored; the first blank line ends the header.
        formatSeen = formatSeen || line == "FORMAT=32-bit_rle_rgbe";
    }
    if (! formatSeen)
        return fail ("Unsupported HDR pixel format");

    auto pieces = juce::StringArray::fromTokens (in.readLine(), " \t", "");
    pieces.removeEmptyStrings();
    // Only the "-Y height +X width" layout, top row first and left to right, is accepted.
    if (pieces.size() != 4 || pieces[0] != "-Y" || pieces[2] != "+X")
        return fail ("Unsupported HDR scanline orientation");
    int h = 0, w = 0;
    if (! parseDecimal (pieces[1], h) || ! parseDecimal (pieces[3], w)
        || w < minWidth || w > maxWidth || h < 1 || h > maxHeight)
        return fail ("HDR dimensions outside supported range");

    pixels.assign ((size_t) w * (size_t) h * 3, 0.0f);
    std::vector<juce::uint8> scanline ((size_t) w * 4);

    for (int row = 0; row < h; ++row)
    {
        juce::uint8 head[4] {};
        int present = 0;
        for (; present < 4 && ! in.atEnd(); ++present)
            head[present] = in.data[in.pos++];
        // Each row begins with 2, 2 and the width as a big-endian 16-bit value. Rows in any other
        // form fail here.
        if (present < 4 || head[0] != 2 || head[1] != 2 || (head[2] << 8 | head[3]) != w)
            return fail ("Invalid channel-RLE HDR scanline");

        // The row is stored as four planes of w bytes each: red, green, blue, then the shared
        // exponent.
        for (int channel = 0; channel < 4; ++channel)
        {
            auto* out = scanline.data() + (size_t) channel * (size_t) w;
            for (int x = 0; x < w;)
            {
                // A zero count is refused because it would never advance x.
                if (in.atEnd() || in.data[in.pos] == 0)
                    return fail ("Truncated HDR scanline");
                const int count = in.data[in.pos++];
                // A count above 128 is a run of count − 128 copies of the next byte; otherwise it
                // is that many literal bytes. For example, 130 followed by 7 writes two 7s.
                const int n = count > 128 ? count - 128 : count;
                if (n > w - x)
                    return fail ("HDR run exceeds scanline");
                if (count > 128)
                {
                    if (in.atEnd())
                        return fail ("Truncated HDR run");
                    std::fill (out + x, out + x + n, in.data[in.pos++]);
                }
                else
                {
                    if (in.left() < (size_t) n)
                        return fail ("Truncated HDR literal");
                    std::copy (in.data + in.pos, in.data + in.pos + n, out + x);
                    in.pos += (size_t) n;
                }
                x += n;
            }
        }

        auto* dest = pixels.data() + (size_t) row * (size_t) w * 3;
        for (int x = 0; x < w; ++x)
        {
            const int e = scanline[(size_t) (3 * w + x)];
            // This is the RGBE conversion, (mantissa + 0.5) × 2^(e − 128) / 256, folded into 2^(e
            // − 136); exponent 0 gives black. A mantissa of 128 with e = 129 gives 128.5 / 128 ≈
            // 1.004.
            const auto f = e > 0 ? std::ldexp (1.0f, e - 136) : 0.0f;
            for (int c = 0; c < 3; ++c)
                dest[x * 3 + c] = ((float) scanline[(size_t) (c * w + x)] + 0.5f) * f;
        }
    }

    width = w;
    height = h;
    hasData = true;
    return true;
}

std::shared_ptr<const EnvironmentMapImage> EnvironmentMapImage::bundledStudio()
{
    // 25 MB decoded from two million run-length pixels (slow under a sanitizer): once, not at every
    // opening of an editor. The static goes when the plug-in's library unloads.
    static const std::shared_ptr<const EnvironmentMapImage> studio = []
    {
        auto decoded = std::make_shared<EnvironmentMapImage>();
        // The boolean result is not kept. A failed decode still yields an image with hasData
        // false, which bind draws as grey.
        decoded->decodeRadianceHDR (KestrimonResources::studio_small_08_2k_hdr,
                                    (size_t) KestrimonResources::studio_small_08_2k_hdrSize);
        return decoded;
    }();
    return studio;
}

void EnvironmentMapTexture::bind()
{
    if (texture != 0)
    {
        glBindTexture (GL_TEXTURE_2D, texture);
        return;
    }

    // Repeat across longitude, clamp at the poles.
    texture = createBoundTexture (GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT, GL_CLAMP_TO_EDGE);
    // Rows of float RGB are always multiples of 4 bytes, so alignment 4 adds no padding.
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);

    static const float grey[3] { 0.56f, 0.57f, 0.58f };
    const bool hasData = image != nullptr && image->hasData;
    if (hasData)
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB32F, image->width, image->height, 0, GL_RGB, GL_FLOAT, image->pixels.data());
    else
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGB32F, 1, 1, 0, GL_RGB, GL_FLOAT, grey);
    // The mip levels feed the GL_LINEAR_MIPMAP_LINEAR minification set above.
    glGenerateMipmap (GL_TEXTURE_2D);

    GLint w = 0, h = 0;
    glGetTexLevelParameteriv (GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv (GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    // True only when a real picture was uploaded and level 0 reports exactly its size, so the grey
    // fallback or a rejected upload reads as not ready.
    ready.exchange (hasData && w == image->width && h == image->height);
}

void EnvironmentMapTexture::releaseTexture()
{
    if (texture != 0)
        glDeleteTextures (1, &texture);
    texture = 0;
    // Cleared so isReady reports false as soon as the texture is deleted.
    ready.exchange (false);
}
