// X errors on the program's connections. Xlib tells a failed request long
// after it was made, when nothing can be done about it any more, and its
// own handler ends the process.
#pragma once

namespace vum::win {

// One handler for every connection, set once, before the first opens: a
// window gone while a request or an event to it was on its way (another
// program's, or one of ours just destroyed) is no fault and passes in
// silence; any other error is told on standard error. Either way the
// program goes on.
void keep_x_errors_harmless();

// A connection lost (the server gone, the client killed) ends the process
// at once with a line on standard error and status 1. Set with the
// handler above; set again after a library that may have put its own.
void end_on_lost_connection();

}  // namespace vum::win
