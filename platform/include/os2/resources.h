/* How a module carries its resources: it exports a RESOURCEDIRECTORY under the
 * name RESOURCE_DIRECTORY_NAME, listing (type, id, data, size) entries. The
 * platform finds it from the module handle. */
#ifndef OS2_RESOURCES_H
#define OS2_RESOURCES_H

#include "os2def.h"

#define RESOURCE_DIRECTORY_NAME "_Resource_Directory"

typedef struct _RESOURCEENTRY {
    ULONG idType;
    ULONG idName;
    const void* pData;
    ULONG cbData;
} RESOURCEENTRY;

typedef struct _RESOURCEDIRECTORY {
    ULONG cEntries;
    const RESOURCEENTRY* aEntries;
} RESOURCEDIRECTORY;

#endif
