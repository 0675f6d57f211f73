// The plug-in's instance operations.
// FIXME: the document and the viewer do not exist yet, so an instance cannot
// be created; NPP_New accepts or refuses the MIME type and then reports that
// it cannot build the instance. The stream operations do the parts that need
// no instance record.
#include "MimeFormatTable.h"
#include "PluginOperations.h"

NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (findMimeFormat(pluginType) < 0)
        return NPERR_INVALID_INSTANCE_ERROR;
    return NPERR_GENERIC_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    if (!window || !instance->pdata)
        return NPERR_GENERIC_ERROR;
    return NPERR_GENERIC_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
    if (!instance)
        return NPERR_INVALID_INSTANCE_ERROR;
    *stype = NP_ASFILE;
    return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

int32_t NPP_WriteReady(NPP, NPStream*) {
    return 0x0FFFFFFF;
}

int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) {
    return len;
}

void NPP_Print(NPP, NPPrint*) {}
