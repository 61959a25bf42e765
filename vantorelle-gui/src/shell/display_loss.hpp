#pragma once

namespace vantorelle {

// Once the display is open: losing it ends the process the way a confirmed
// exit does (live engine groups killed, then _exit), with status 1.
void end_on_display_loss();

}  // namespace vantorelle
