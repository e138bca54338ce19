#pragma once

/** The one UTF-8 well-formedness check of the plug-in.

    Returns true when the bytes from `bytes` up to `length` bytes, or up to the first NUL
    byte if that comes first, are well-formed UTF-8: no stray continuation bytes, no
    truncated sequences, no overlong forms, no encoded UTF-16 surrogates (U+D800..U+DFFF)
    and nothing above U+10FFFF. A NUL ends the text, so whatever follows it is not looked
    at; a length of 0 or less examines nothing and is valid. A null pointer with a positive
    length is not valid.

    Thread: any. Pure function: reads at most `length` bytes, never allocates or blocks.
    Used by the binary state check, the JSON and XML file guards and the settings migration. */
bool isValidUtf8 (const void* bytes, int length) noexcept;
