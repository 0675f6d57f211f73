/* Switches of the platform stand-in for tests; not part of the platform. */
#ifndef OS2_TESTING_H
#define OS2_TESTING_H

#include "os2def.h"

OS2_EXTERN_C_BEGIN

/* FALSE makes DosAllocMem refuse OBJ_ANY with ERROR_INVALID_PARAMETER, as a
 * system without a high memory arena does. */
PLTAPI void PltSetHighMemoryAvailable(BOOL available);
/* After n more successful DosAllocMem calls every further one fails with
 * ERROR_NOT_ENOUGH_MEMORY; n < 0 turns the failure off. */
PLTAPI void PltFailAllocationsAfter(LONG n);
/* Number of memory objects currently allocated with DosAllocMem. */
PLTAPI ULONG PltQueryAllocatedObjects(void);

OS2_EXTERN_C_END

#endif
