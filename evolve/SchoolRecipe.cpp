#include "evolve/SchoolRecipe.h"
namespace { uint32_t h (uint32_t x) { x ^= x >> 16; x *= 0x7FEB352Du; x ^= x >> 15; x *= 0x846CA68Bu; x ^= x >> 16; return x; } }
SchoolRecipe::SchoolRecipe()
{
    const float b[8] = { 0.2f, 0.7f, 0.35f, 0.8f, 0.6f, 0.3f, 0.75f, 0.4f };
    const int32_t s[8] = { 17, 263, 1019, 4051, 7919, 12289, 24593, 49157 };
    for (int i = 0; i < 256; ++i)
    {
        gain[(size_t) i] = i < 4 ? 0.5f : (i < 8 ? 0.35f : 0.01f);
        bias[(size_t) i] = i < 8 ? b[i] : (float) (h ((uint32_t) i + 17u) & 0xFFFFu) / 65535.0f;
        seed[(size_t) i] = i < 8 ? s[i] : (int32_t) (h (63369u + 7919u * (uint32_t) (i - 8)) & 0xFFFFu);
    }
}
