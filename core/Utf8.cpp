#include "core/Utf8.h"

#include <cstdint>

bool isValidUtf8 (const void* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return true;

    const auto* p = static_cast<const std::uint8_t*> (bytes);
    int i = 0;

    while (i < length)
    {
        const auto lead = p[i];

        if (lead == 0)
            return true;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;

        if (lead >= 0xc0 && lead <= 0xdf)       extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)  extra = 2;
        else if (lead >= 0xf0 && lead <= 0xf4)  extra = 3;
        else                                    return false;

        if (extra > length - i - 1)
            return false;

        std::uint32_t sequence = lead;

        for (int k = 1; k <= extra; ++k)
        {
            const auto c = p[i + k];

            if (c < 0x80 || c > 0xbf)
                return false;

            sequence = (sequence << 8) | c;
        }

        // The whole sequence as one big-endian number must fall in a well-formed range; this
        // rejects overlong forms, the surrogates U+D800..U+DFFF and values above U+10FFFF.
        bool wellFormed = false;

        switch (extra)
        {
            case 1:  wellFormed = sequence >= 0xc280u && sequence <= 0xdfbfu; break;
            case 2:  wellFormed = (sequence >= 0xe0a080u && sequence <= 0xed9fbfu)
                               || (sequence >= 0xee8080u && sequence <= 0xefbfbfu); break;
            default: wellFormed = sequence >= 0xf0908080u && sequence <= 0xf48fbfbfu; break;
        }

        if (! wellFormed)
            return false;

        i += extra + 1;
    }

    return true;
}
