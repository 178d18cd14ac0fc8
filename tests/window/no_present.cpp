// Preloaded (LD_PRELOAD) into the program by a test, not part of it: the X
// server then seems to lack the Present extension, as older servers do, and
// the program presents on its own timeline.
#include <X11/Xlib.h>
#include <X11/extensions/Xpresent.h>

extern "C" Bool XPresentQueryExtension(Display*, int*, int*, int*) { return False; }
