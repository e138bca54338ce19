#include "platform/ThreadName.h"

#include <pthread.h>

bool setCurrentThreadKernelName (const char* name) noexcept
{
    if (name == nullptr)
        return false;

    char cut[kernelThreadNameLimit + 1] {};
    std::size_t length = 0;

    while (length < kernelThreadNameLimit && name[length] != 0)
    {
        cut[length] = name[length];
        ++length;
    }

    // When the name was cut inside a multi-byte character, drop its leading bytes too.
    if (name[length] != 0)
        while (length > 0 && (static_cast<unsigned char> (name[length]) & 0xc0) == 0x80)
            cut[--length] = 0;

    return pthread_setname_np (pthread_self(), cut) == 0;
}
