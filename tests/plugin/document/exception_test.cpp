#include <gtest/gtest.h>

#include <memory>

#include "KezException.h"

TEST(KezException, WithoutMessageHasEmptyTextAndRaiserLocation) {
    try {
        throwKezException(8);
        FAIL() << "no exception";
    } catch (const KezException& e) {
        EXPECT_EQ(e.code(), 8);
        ASSERT_NE(e.message(), nullptr);
        EXPECT_STREQ(e.message(), "");
        EXPECT_STREQ(e.sourceFile(), "KezException");
        EXPECT_EQ(e.sourceLine(), 47);
    }
}

TEST(KezException, WithMessageKeepsAPrivateCopy) {
    char text[] = "Unsupported rotation angle";
    try {
        throwKezException(2, text);
        FAIL() << "no exception";
    } catch (const KezException& e) {
        text[0] = 'X';
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.message(), "Unsupported rotation angle");
        EXPECT_EQ(e.sourceLine(), 53);
    }
}

TEST(KezException, CopySurvivesTheOriginal) {
    auto original = std::make_unique<KezException>(7, "Page not available", 53, "KezException");
    KezException copy(*original);
    original.reset();
    EXPECT_EQ(copy.code(), 7);
    EXPECT_STREQ(copy.message(), "Page not available");
    EXPECT_STREQ(copy.sourceFile(), "KezException");
}

TEST(KezException, AssignmentCopiesAndSelfAssignmentKeepsTexts) {
    KezException a(1, 47, "KezException");
    KezException b(9, "Renderer misuse", 53, "KezException");
    a = b;
    EXPECT_EQ(a.code(), 9);
    EXPECT_STREQ(a.message(), "Renderer misuse");
    EXPECT_NE(a.message(), b.message());
    KezException& alias = a;
    a = alias;
    EXPECT_STREQ(a.message(), "Renderer misuse");
    EXPECT_STREQ(a.sourceFile(), "KezException");
    EXPECT_EQ(a.sourceLine(), 53);
}
