// Kept apart: the X headers define macros (Bool, Status …) that clash with
// our own names.

#include "shell/display_loss.hpp"

#include <iostream>

#include "shell/app.hpp"

// After our own headers, so its macros cannot reach them.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vantorelle {
namespace {

// Xlib's own answer is exit(), whose handlers would run under the session's
// live threads and leave engines that ignore a closed pipe running.
int on_display_lost(Display*) {
    std::cerr << "lost the connection to the display; ending\n" << std::flush;
    end_process_now(1);
}

}  // namespace

void end_on_display_loss() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
}

}  // namespace vantorelle
