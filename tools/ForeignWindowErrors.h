#pragma once

namespace kestrimon::tools
{
/** The tests and the gallery tool often share an X server with other processes: a test and
    the gallery it starts, or every test of a run without a display pool. Outside a standalone
    application JUCE leaves Xlib's default error handler in place, and that handler ends the
    process on any error. A window of another process can close between JUCE asking
    which window has the focus and asking that window's parent (BadWindow on X_QueryTree),
    which must not end this process.

    Installs a handler that ignores BadWindow and BadDrawable errors on resources another
    client created; every other error, and any on this process's own windows, still reaches
    the previous handler. Call it once, before the first window opens. */
void ignoreErrorsOnOtherClientsWindows();
} // namespace kestrimon::tools
