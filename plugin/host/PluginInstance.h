// The record of one plug-in instance, built in memory from the browser and
// hung on the NPAPI instance's pdata. It owns its document and viewer.
#pragma once

#include <npupp.h>
#include <os2.h>
#include <os2/pmgpi.h>
#include <os2/pmwin.h>

#include <cstdint>
#include <memory>

#include "document/KezDocument.h"
#include "viewer/KezBitmapViewer.h"

struct PluginInstance {
    NPWindow* window = nullptr; // the window description last accepted as new
    HWND hwnd = 0;              // the browser window the viewer lives in; 0 when none
    uint16_t mode = 0;          // NP_EMBED or NP_FULL
    // The viewer goes first: it shows the document.
    std::unique_ptr<KezDocument> document;
    std::unique_ptr<KezBitmapViewer> viewer;
    int mimeIndex = -1;        // row of kMimeRows; -1 after destruction
    int32_t bytesReceived = 0; // bytes delivered through NPP_Write so far
    int32_t bytesExpected = 0; // the stream's length, 0 when unknown
};
