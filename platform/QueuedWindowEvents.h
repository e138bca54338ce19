#pragma once

/*  Serves the window-system events that some other thread has already read off the X
    connection.

    JUCE's OpenGL context renders on its own thread through the same X connection as the
    windows. Any reply it waits for (a buffer swap, a geometry query) makes Xlib read everything
    the server has sent, keys and clicks included, into the connection's queue. The message
    thread serves the connection only when its socket becomes readable, and events already
    queued no longer make it so: a key typed into the editor then waits, unanswered, until some
    later event arrives (a mouse move), however long that takes.

    Thread: the message thread (it runs the window handlers).
    Blocking: reads the queue's length (no lock, no round trip to the server); with events
    queued, handles them as the message loop would (taking the X lock).
*/

namespace kestrimon::platform
{
/** Handles the events waiting in the X connection's queue, if any; returns how many were
    waiting. Does nothing (0) where there is no X connection. */
int serveQueuedWindowEvents();
} // namespace kestrimon::platform
