// kestrimon-envmap OUTPUT.hdr [OUTPUT.cpp]
//
// Writes the vector pad's studio environment: a 2048 × 1024 equirectangular picture of a
// softly lit grey studio (a warm floor, a cool ceiling, four soft boxes and a window strip) as
// a Radiance RGBE file with per-channel run-length scanlines. It runs at build time, so the
// program ships a picture of its own and the build needs no image files. Deterministic. With a
// second argument it also writes the bytes as a C++ source defining
// KestrimonResources::studio_small_08_2k_hdr and its size (declared in
// resources/EnvironmentMapResource.h), the form the resources library links.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

namespace
{
constexpr int width = 2048, height = 1024;
constexpr double pi = 3.14159265358979323846;

struct Rgb
{
    double r, g, b;
};

double smoothstep (double e0, double e1, double x)
{
    const auto t = std::clamp ((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

/** A rectangular soft box seen from the centre: lit inside a longitude/latitude window with a
    soft fall-off at its edges and a slightly brighter core. */
struct SoftBox
{
    double longitude, latitude, halfWidth, halfHeight, softness;
    Rgb light;

    double coverage (double lon, double lat) const
    {
        auto dl = std::remainder (lon - longitude, 2.0 * pi);
        const auto horizontal = 1.0 - smoothstep (halfWidth - softness, halfWidth + softness, std::abs (dl) * std::cos (lat));
        const auto vertical = 1.0 - smoothstep (halfHeight - softness, halfHeight + softness, std::abs (lat - latitude));
        return horizontal * vertical;
    }
};

Rgb radianceAt (double lon, double lat)
{
    // Walls: a neutral grey that darkens towards the floor line; ceiling a touch cooler; floor
    // warm and darker, with a faint reflection of the key box.
    Rgb c;
    if (lat >= 0.0)
    {
        const auto t = smoothstep (0.0, 1.2, lat);
        c = { 0.20 + 0.06 * t, 0.205 + 0.07 * t, 0.215 + 0.09 * t };
    }
    else
    {
        const auto t = smoothstep (0.0, 0.35, -lat);
        c = { 0.20 - 0.11 * t, 0.19 - 0.105 * t, 0.18 - 0.10 * t };
    }
    // Panel seams on the walls so reflections show motion when the view turns.
    const auto seam = std::abs (std::remainder (lon, pi / 6.0));
    if (std::abs (lat) < 0.9)
        c = { c.r * (0.93 + 0.07 * smoothstep (0.0, 0.02, seam)), c.g * (0.93 + 0.07 * smoothstep (0.0, 0.02, seam)),
              c.b * (0.93 + 0.07 * smoothstep (0.0, 0.02, seam)) };

    static const SoftBox boxes[] {
        { 0.0, 1.05, 0.55, 0.22, 0.06, { 14.0, 13.6, 13.0 } },    // overhead key
        { 1.45, 0.25, 0.22, 0.42, 0.05, { 7.5, 7.6, 8.0 } },      // left strip
        { -1.55, 0.22, 0.18, 0.38, 0.05, { 6.0, 5.8, 5.5 } },     // right strip
        { 2.9, 0.45, 0.30, 0.16, 0.07, { 3.0, 3.1, 3.4 } },       // back kicker
        { -2.6, 0.05, 0.55, 0.04, 0.02, { 2.2, 2.4, 2.7 } },      // window strip
    };
    for (const auto& box : boxes)
    {
        const auto k = box.coverage (lon, lat);
        c = { c.r + k * box.light.r, c.g + k * box.light.g, c.b + k * box.light.b };
    }
    // The key's glow on the floor.
    if (lat < 0.0)
    {
        const auto glow = 0.18 * std::exp (-std::pow (std::remainder (lon, 2.0 * pi) / 0.9, 2.0)) * smoothstep (0.0, 0.8, -lat);
        c = { c.r + glow, c.g + glow * 0.97, c.b + glow * 0.92 };
    }
    return c;
}

void toRgbe (const Rgb& c, unsigned char* out)
{
    const auto peak = std::max ({ c.r, c.g, c.b });
    if (peak < 1e-32)
    {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent = 0;
    const auto mantissa = std::frexp (peak, &exponent);
    const auto scale = mantissa * 256.0 / peak;
    out[0] = (unsigned char) std::min (255.0, c.r * scale);
    out[1] = (unsigned char) std::min (255.0, c.g * scale);
    out[2] = (unsigned char) std::min (255.0, c.b * scale);
    out[3] = (unsigned char) (exponent + 128);
}

/** One channel as runs: repeats of 4 or more bytes (at most 127), literals of at most 128. */
void writeChannel (const unsigned char* bytes, int n, std::vector<unsigned char>& out)
{
    int x = 0;
    while (x < n)
    {
        int run = 1;
        while (x + run < n && run < 127 && bytes[x + run] == bytes[x])
            ++run;
        if (run >= 4)
        {
            out.push_back ((unsigned char) (128 + run));
            out.push_back (bytes[x]);
            x += run;
            continue;
        }
        // A literal up to the next run of four.
        int end = x;
        while (end < n && end - x < 128)
        {
            int ahead = 1;
            while (end + ahead < n && ahead < 4 && bytes[end + ahead] == bytes[end])
                ++ahead;
            if (ahead >= 4)
                break;
            ++end;
        }
        out.push_back ((unsigned char) (end - x));
        out.insert (out.end(), bytes + x, bytes + end);
        x = end;
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::cerr << "usage: kestrimon-envmap OUTPUT.hdr [OUTPUT.cpp]\n";
        return 1;
    }

    std::vector<unsigned char> file;
    const std::string header = "#?RADIANCE\n# Kestrimon studio environment\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y "
                               + std::to_string (height) + " +X " + std::to_string (width) + "\n";
    file.insert (file.end(), header.begin(), header.end());

    std::vector<unsigned char> pixel ((size_t) width * 4), planes ((size_t) width * 4);
    for (int row = 0; row < height; ++row)
    {
        const auto lat = (0.5 - (row + 0.5) / height) * pi;
        for (int x = 0; x < width; ++x)
        {
            const auto lon = ((x + 0.5) / width - 0.5) * 2.0 * pi;
            toRgbe (radianceAt (lon, lat), pixel.data() + x * 4);
        }
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                planes[(size_t) (c * width + x)] = pixel[(size_t) (x * 4 + c)];

        file.insert (file.end(), { 2, 2, (unsigned char) (width >> 8), (unsigned char) (width & 255) });
        for (int c = 0; c < 4; ++c)
            writeChannel (planes.data() + c * width, width, file);
    }

    std::ofstream out (argv[1], std::ios::binary);
    out.write (reinterpret_cast<const char*> (file.data()), (std::streamsize) file.size());
    if (! out)
    {
        std::cerr << "kestrimon-envmap: could not write " << argv[1] << "\n";
        return 2;
    }
    if (argc == 3)
    {
        std::ofstream source (argv[2]);
        source << "// Generated by kestrimon-envmap; do not edit.\n#include \"resources/EnvironmentMapResource.h\"\n\n"
                  "namespace KestrimonResources\n{\nconst unsigned char studio_small_08_2k_hdr[] = {\n";
        for (size_t i = 0; i < file.size(); ++i)
            source << (int) file[i] << (i % 40 == 39 ? ",\n" : ",");
        source << "\n};\nconst int studio_small_08_2k_hdrSize = " << file.size() << ";\n} // namespace KestrimonResources\n";
        if (! source)
        {
            std::cerr << "kestrimon-envmap: could not write " << argv[2] << "\n";
            return 2;
        }
    }
    return 0;
}
