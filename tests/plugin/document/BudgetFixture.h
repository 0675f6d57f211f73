// A test fixture that keeps the module's page budget as it found it: the
// limit a test sets is put back, and every byte the test took must have been
// given back at its end. With a fake library whose files have 24-bit or
// other pages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakeLibrary.h"
#include "document/PageMemoryBudget.h"

class BudgetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        oldLimit_ = PageMemoryBudget::module().limit();
        baseline_ = PageMemoryBudget::module().used();
    }
    void TearDown() override {
        PageMemoryBudget::module().setLimit(oldLimit_);
        EXPECT_EQ(PageMemoryBudget::module().used(), baseline_) << "bytes were not given back";
    }
    // The budget's bytes in use since the test began.
    int64_t used() const { return PageMemoryBudget::module().used() - baseline_; }
    // A file of `pages` pages of width x height at bpp, each of its own seed.
    void addPages(const std::string& name, int pages, int width, int height, int bpp) {
        FakeFile file;
        for (int i = 0; i < pages; ++i)
            file.pages.push_back({width, height, bpp, i + 1});
        file.readableTypes = {1};
        library.files[name] = file;
    }

    FakeKezAccessor library;

private:
    int64_t oldLimit_ = 0, baseline_ = 0;
};
