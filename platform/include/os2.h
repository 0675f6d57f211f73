/* Umbrella header of the platform stand-in. */
#ifndef OS2_H
#define OS2_H

#include "os2/bsedos.h"
#include "os2/bseerr.h"
#include "os2/os2def.h"
#include "os2/pmctl.h"
#include "os2/pmgpi.h"
#include "os2/pmhelp.h"
#include "os2/pmshl.h"
#include "os2/pmstddlg.h"
#include "os2/pmwait.h"
#include "os2/pmwin.h"
#include "os2/resources.h"
#include "os2/restypes.h"
#include "os2/runtime.h"

#endif
