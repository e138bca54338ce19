#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/*  The guards through which every JSON and XML text file of the plug-in is read.

    A file reaches the framework's parsers (juce::JSON::parse, juce::parseXML) only after it
    passed, in order: it opens; its size is 1..maxBytes and fits an int; it is read whole in one
    go; it holds no zero byte; it is well-formed UTF-8 (isValidUtf8); and a one-pass structural
    pre-scan bounds its nesting. The readers never say why a file was refused: callers get a
    void var or a null pointer and fall back to their defaults.

    Threads: any (the builder thread for file jobs, the message thread for menus and panels).
    Nothing here keeps state; each call allocates the whole file once plus the parsed result.
    Blocking: reads the file synchronously. */

/** Pre-scans a JSON text, then parses it.

    Fails with "JSON input is too large" when the text's UTF-8 size exceeds maxBytes,
    "JSON nesting is too deep" at the 33rd open "{" or "[", "Invalid JSON nesting" when a
    closer does not match the innermost opener (or nothing is open), "Truncated JSON input"
    when a string or a bracket is still open at the end; otherwise returns the result of
    juce::JSON::parse, which also fills `result`, after each escaped UTF-16 surrogate pair (as
    the framework writes a character beyond U+FFFF) has been joined into the one character it
    encodes. Brackets inside strings (escapes honoured) are ignored. An
    empty text goes straight to the parser. */
juce::Result prescanJson (const juce::String& text, juce::var& result, juce::int64 maxBytes);

/** Reads and parses a JSON file of at most maxBytes bytes.

    Returns the parsed value, or a void var when the file cannot be opened, is empty, larger
    than maxBytes or 2,147,483,647 bytes, cannot be read whole, holds a zero byte, is not
    valid UTF-8, or fails prescanJson. */
juce::var readJsonFileSafely (const juce::File& file, juce::int64 maxBytes);

/** Reads and parses an XML file of at most maxBytes bytes.

    Null on the same read failures as readJsonFileSafely, and when the text contains
    "<!DOCTYPE" or "<!ENTITY" (no external or expanding entities reach the parser), holds
    any "<!" other than a comment (so no CDATA either), an unterminated comment, tag or quoted
    attribute, more than 16,384 tags, elements nested deeper than 32, an end tag without its
    start tag, or unclosed elements; or when juce::parseXML fails. The XML declaration,
    processing instructions and self-closing tags do not count towards the depth. */
std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file, juce::int64 maxBytes);
