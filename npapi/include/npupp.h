/* The function tables that the browser and the plug-in exchange, slots in the
 * standard order of interface generation 0.x. */
#ifndef NPUPP_H
#define NPUPP_H

#include <stddef.h>

#include "npapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-in operations, called by the browser */
typedef NPError (*NPP_NewUPP)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                              char* argv[], NPSavedData* saved);
/* save is an out parameter: the plug-in may leave a record there, and the browser hands it to a
   later NPP_NewUPP call as saved. */
typedef NPError (*NPP_DestroyUPP)(NPP instance, NPSavedData** save);
typedef NPError (*NPP_SetWindowUPP)(NPP instance, NPWindow* window);
typedef NPError (*NPP_NewStreamUPP)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                    uint16_t* stype);
typedef NPError (*NPP_DestroyStreamUPP)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPP_StreamAsFileUPP)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t (*NPP_WriteReadyUPP)(NPP instance, NPStream* stream);
/* The result is the number of bytes taken, which may be less than len; a negative result ends the
   stream. */
typedef int32_t (*NPP_WriteUPP)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void (*NPP_PrintUPP)(NPP instance, NPPrint* platformPrint);
typedef int16_t (*NPP_HandleEventUPP)(NPP instance, void* event);
typedef void (*NPP_URLNotifyUPP)(NPP instance, const char* url, NPReason reason, void* notifyData);
typedef void* (*NPP_GetJavaClassUPP)(void);
typedef NPError (*NPP_GetValueUPP)(NPP instance, int variable, void* value);
typedef NPError (*NPP_SetValueUPP)(NPP instance, int variable, void* value);

/* Both sides address the slots by offset, so their order and types are fixed and a new slot may
   only go at the end. size lets a side see which slots the table holds; all fourteen make 4 + 14 *
   4 = 60 bytes with 4-byte pointers. */
typedef struct _NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewUPP newp;
    NPP_DestroyUPP destroy;
    NPP_SetWindowUPP setwindow;
    NPP_NewStreamUPP newstream;
    NPP_DestroyStreamUPP destroystream;
    NPP_StreamAsFileUPP asfile;
    NPP_WriteReadyUPP writeready;
    NPP_WriteUPP write;
    NPP_PrintUPP print;
    NPP_HandleEventUPP event;
    NPP_URLNotifyUPP urlnotify;
    NPP_GetJavaClassUPP javaClass;
    /* This slot and the next lie beyond NP_MIN_PLUGIN_FUNCS_SIZE, so a table of that size lacks
       them and size has to be compared before they are touched. */
    NPP_GetValueUPP getvalue;
    NPP_SetValueUPP setvalue;
} NPPluginFuncs;

/* Browser services, called by the plug-in */
typedef NPError (*NPN_GetURLUPP)(NPP instance, const char* url, const char* window);
typedef NPError (*NPN_PostURLUPP)(NPP instance, const char* url, const char* window, uint32_t len,
                                  const char* buf, NPBool file);
/* No instance is passed, so the stream itself must identify its owner. The ranges form a list
   linked by next and ended by null. */
typedef NPError (*NPN_RequestReadUPP)(NPStream* stream, NPByteRange* rangeList);
typedef NPError (*NPN_NewStreamUPP)(NPP instance, NPMIMEType type, const char* window, NPStream** stream);
typedef int32_t (*NPN_WriteUPP)(NPP instance, NPStream* stream, int32_t len, void* buffer);
typedef NPError (*NPN_DestroyStreamUPP)(NPP instance, NPStream* stream, NPReason reason);
typedef void (*NPN_StatusUPP)(NPP instance, const char* message);
typedef const char* (*NPN_UserAgentUPP)(NPP instance);
typedef void* (*NPN_MemAllocUPP)(uint32_t size);
/* Releases memory from NPN_MemAllocUPP; a block from another allocator must not be passed, since
   the two sides may use different heaps. */
typedef void (*NPN_MemFreeUPP)(void* ptr);
typedef uint32_t (*NPN_MemFlushUPP)(uint32_t size);
typedef void (*NPN_ReloadPluginsUPP)(NPBool reloadPages);
typedef void* (*NPN_GetJavaEnvUPP)(void);
typedef void* (*NPN_GetJavaPeerUPP)(NPP instance);
typedef NPError (*NPN_GetURLNotifyUPP)(NPP instance, const char* url, const char* window, void* notifyData);
/* Unlike NPN_PostURLUPP this carries notifyData, which comes back in NPP_URLNotifyUPP so the
   plug-in can match the answer to its request. */
typedef NPError (*NPN_PostURLNotifyUPP)(NPP instance, const char* url, const char* window, uint32_t len,
                                        const char* buf, NPBool file, void* notifyData);

typedef struct _NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    NPN_GetURLUPP geturl;
    NPN_PostURLUPP posturl;
    NPN_RequestReadUPP requestread;
    NPN_NewStreamUPP newstream;
    NPN_WriteUPP write;
    NPN_DestroyStreamUPP destroystream;
    NPN_StatusUPP status;
    NPN_UserAgentUPP uagent;
    NPN_MemAllocUPP memalloc;
    NPN_MemFreeUPP memfree;
    NPN_MemFlushUPP memflush;
    NPN_ReloadPluginsUPP reloadplugins;
    NPN_GetJavaEnvUPP getJavaEnv;
    NPN_GetJavaPeerUPP getJavaPeer;
    NPN_GetURLNotifyUPP geturlnotify;
    NPN_PostURLNotifyUPP posturlnotify;
} NPNetscapeFuncs;

/* Smallest tables the plug-in accepts: the plug-in table through its twelfth
 * function slot, the browser table through posturlnotify (52 and 68 bytes with
 * 4-byte pointers). */
#define NP_MIN_PLUGIN_FUNCS_SIZE (offsetof(NPPluginFuncs, javaClass) + sizeof(NPP_GetJavaClassUPP))
/* offsetof plus the size of the last slot includes any padding before the pointers: 4 + 16 * 4 =
   68 with 4-byte pointers, but 8 + 16 * 8 = 136 with 8-byte ones, where four bytes of padding
   follow version. */
#define NP_MIN_BROWSER_FUNCS_SIZE (offsetof(NPNetscapeFuncs, posturlnotify) + sizeof(NPN_PostURLNotifyUPP))

/* Exports of a plug-in module */
typedef NPError (*NP_GetEntryPointsFunc)(NPPluginFuncs* funcs);
typedef NPError (*NP_InitializeFunc)(NPNetscapeFuncs* browser);
typedef NPError (*NP_ShutdownFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
