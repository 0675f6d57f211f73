/* Shell part of the window system: the frame's place on the desktop. The
 * stand-in has no task list; this header only gathers the window and
 * graphics declarations that shell code includes. */
#ifndef OS2_PMSHL_H
#define OS2_PMSHL_H

#include "pmgpi.h"
#include "pmwin.h"

#endif
