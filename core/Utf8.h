#pragma once

/** The one UTF-8 check of the system.

    True when the bytes up to `length`, or up to the first NUL byte when one comes earlier,
    are well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing above U+10FFFF,
    no sequence cut off by `length`. A length of 0 or less examines nothing (true).

    Any thread; no allocation, no locks. */
bool isValidUtf8 (const void* bytes, int length);
