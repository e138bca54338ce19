#pragma once

/** The vector pad's studio environment map: a Radiance RGBE picture of our own, written at build
    time by tools/envmap and linked with the other embedded resources. */
namespace KestrimonResources
{
extern const unsigned char studio_small_08_2k_hdr[];
extern const int studio_small_08_2k_hdrSize;
} // namespace KestrimonResources
