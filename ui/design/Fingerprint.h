#pragma once

#include <cstdint>
#include <cstring>

/** A 64-bit FNV-1a digest of what a panel shows, so that its per-frame refresh repaints only
    when something changed. Any thread; no allocation. */
namespace design
{
class Fingerprint
{
public:
    Fingerprint& add (uint64_t v) noexcept
    {
        for (int i = 0; i < 8; ++i)
            h = (h ^ ((v >> (8 * i)) & 0xffu)) * 1099511628211ull;
        return *this;
    }
    Fingerprint& add (int v) noexcept { return add ((uint64_t) (int64_t) v); }
    /** By bits, with both zeros alike. */
    Fingerprint& add (double v) noexcept
    {
        if (v == 0.0)
            v = 0.0;
        uint64_t bits = 0;
        std::memcpy (&bits, &v, sizeof bits);
        return add (bits);
    }

    uint64_t value() const noexcept { return h; }

private:
    uint64_t h = 14695981039346656037ull;
};
} // namespace design
