// X errors the display can live with.
#pragma once

// SDL2 ends its event wait from other threads by an X event sent, on a
// connection of its own, to a window it made; a window destroyed meanwhile
// (a popup that closed, the main window at the end) makes that request
// fail, and Xlib's default handler ends the program. Such failures are
// ignored from then on; every other error goes to the handler there was.
// Call after SDL's video is up (SDL may set a handler of its own).
void x11IgnoreLostWakeUps();
