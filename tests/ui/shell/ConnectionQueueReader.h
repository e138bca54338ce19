#pragma once

namespace kestrimon::test
{
/** Does what the OpenGL thread's replies do to the framework's X connection: one round trip
    under the X lock, which reads every event the server has sent so far into Xlib's queue and
    leaves the socket empty. Returns how many events the queue then holds (0 without a display). */
int readWindowEventsIntoQueue();
} // namespace kestrimon::test
