// A viewer on the harness's desktop, as the plug-in instance makes one: a
// document on a library, the preferences, the viewer and its parent window,
// and the steps every viewer test takes with them.
#pragma once

#include <gtest/gtest.h>
#include <os2.h>

#include <memory>

#include "TestLibrary.h"
#include "WindowHarness.h"
#include "config/ConfigHandler.h"
#include "document/KezDocument.h"
#include "viewer/KezBitmapViewer.h"

class ViewerFixture : public ::testing::Test {
protected:
    void TearDown() override {
        viewer_.reset();
        document_.reset();
        preferences_.reset();
        if (parent_)
            WinDestroyWindow(parent_);
        WindowHarness::settle();
    }

    // Puts the viewer on a new parent of the given size, as the plug-in
    // instance does for a new window.
    void place(LONG cx, LONG cy, bool fullPage) {
        parent_ = harness().makeParent(cx, cy);
        ASSERT_NE(parent_, 0u);
        viewer_->setWindow(parent_, fullPage);
        ASSERT_NE(viewer_->frame(), 0u);
        WinSetWindowPos(viewer_->frame(), 0, 0, 0, cx, cy, SWP_SIZE | SWP_MOVE);
        settle();
    }
    void open(const char* name, const char* type = nullptr) {
        document_->open(name, type);
        WinInvalidateRect(viewer_->client(), nullptr, TRUE);
        settle();
    }
    // Lets the window system and the viewer's painting come to rest.
    void settle() {
        WindowHarness::settle();
        if (viewer_)
            viewer_->waitForPaint();
        WindowHarness::settle();
    }

    TestLibrary library_;
    std::unique_ptr<KezDocument> document_;
    std::unique_ptr<ConfigHandler> preferences_;
    std::unique_ptr<KezBitmapViewer> viewer_;
    HWND parent_ = 0;
};
