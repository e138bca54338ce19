#include "core/Utf8.h"

#include <cstdint>
#include <cstring>

bool isValidUtf8 (const void* bytes, int length) noexcept
{
    if (length <= 0)
        return true;

    if (bytes == nullptr)
        return false;

    const auto* p = static_cast<const std::uint8_t*> (bytes);
    int i = 0;

    while (i < length)
    {
        // Fast path for runs of plain ASCII, the bulk of names, JSON and XML: eight bytes at a
        // time while none has its top bit set and none is zero.
        while (length - i >= 8)
        {
            std::uint64_t word;
            std::memcpy (&word, p + i, sizeof (word));
            const auto hasHighBit = word & 0x8080808080808080ull;
            const auto hasZero = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;

            if ((hasHighBit | hasZero) != 0)
                break;

            i += 8;
        }

        if (i >= length)
            break;

        const std::uint32_t lead = p[i];

        if (lead == 0)
            return true;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int size = 0;

        if (lead >= 0xC0 && lead <= 0xDF)       size = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)  size = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)  size = 4;
        else                                    return false; // lone continuation byte or F5..FF

        if (size > length - i)
            return false;

        // The sequence read as one big-endian number, so the ranges below can be compared
        // byte-exactly; they exclude overlong forms, surrogates and code points past U+10FFFF.
        std::uint32_t sequence = lead;

        for (int k = 1; k < size; ++k)
        {
            const std::uint32_t continuation = p[i + k];

            if (continuation < 0x80 || continuation > 0xBF)
                return false;

            sequence = (sequence << 8) | continuation;
        }

        bool inRange = false;

        switch (size)
        {
            case 2:  inRange = sequence >= 0xC280u && sequence <= 0xDFBFu; break;
            case 3:  inRange = (sequence >= 0xE0A080u && sequence <= 0xED9FBFu)
                            || (sequence >= 0xEE8080u && sequence <= 0xEFBFBFu); break;
            default: inRange = sequence >= 0xF0908080u && sequence <= 0xF48FBFBFu; break;
        }

        if (! inRange)
            return false;

        i += size;
    }

    return true;
}
