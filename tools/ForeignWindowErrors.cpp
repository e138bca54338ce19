#include "ForeignWindowErrors.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace kestrimon::tools
{
namespace
{
XErrorHandler previousHandler = nullptr;

/** Every resource a client creates carries that client's base in the bits outside the mask. */
bool createdByThisClient (Display* display, XID resource)
{
    const auto* setup = xcb_get_setup (XGetXCBConnection (display));
    return (resource & ~(XID) setup->resource_id_mask) == setup->resource_id_base;
}

int handleError (Display* display, XErrorEvent* error)
{
    const bool aboutAWindow = error->error_code == BadWindow || error->error_code == BadDrawable;

    if (aboutAWindow && ! createdByThisClient (display, error->resourceid))
        return 0;

    return previousHandler != nullptr ? previousHandler (display, error) : 0;
}
} // namespace

void ignoreErrorsOnOtherClientsWindows()
{
    // XSetErrorHandler hands back Xlib's own default handler when none was set.
    previousHandler = XSetErrorHandler (handleError);
}
} // namespace kestrimon::tools
