// The record of one plug-in instance, allocated from the browser and hung on
// the NPAPI instance's pdata.
#pragma once

#include <npupp.h>
#include <os2.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <cstdint>

class KezBitmapViewer;
class KezDocument;

struct PluginInstance {
    NPWindow* window;        // the window description last accepted as new
    HWND hwnd;               // the browser window the viewer lives in; 0 when none
    uint16_t mode;           // NP_EMBED or NP_FULL
    KezDocument* document;   // owned
    KezBitmapViewer* viewer; // owned
    int mimeIndex;           // row of kMimeRows; -1 after destruction
    int32_t bytesReceived;   // bytes delivered through NPP_Write so far
    int32_t bytesExpected;   // the stream's length, 0 when unknown
};
