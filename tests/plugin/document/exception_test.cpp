/*
 * Checks what a KezException carries from the raise to the catch: its code, text, source position
 * and kind. The exceptions come from throwKezException and throwLibraryFailure or are built
 * directly, and are then read, copied or assigned. The copy tests change or destroy the source
 * before reading the copy, so a copy that merely shared a pointer would show. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "imagelib/KezException.h"

// With no text given, message() must still return a readable empty string, not null. The source
// position is a fixed value, 47 here and 53 when a message is passed, and does not follow the
// place of the call in this test.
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
        // Changing the caller's buffer after the raise shows whether the text was copied: an
        // exception that kept the pointer would now read "Xnsupported rotation angle".
        text[0] = 'X';
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.message(), "Unsupported rotation angle");
        EXPECT_EQ(e.sourceLine(), 53);
    }
}

TEST(KezException, CopySurvivesTheOriginal) {
    // The original lives on the heap so that reset() destroys it before the copy is read. Texts
    // shared between the two would then be freed memory.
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
    // Equal text at different addresses: neither object may depend on the other's lifetime.
    EXPECT_NE(a.message(), b.message());
    KezException& alias = a;
    // An assignment that released its own text before copying would lose it here, since source and
    // target are one object.
    a = alias;
    EXPECT_STREQ(a.message(), "Renderer misuse");
    EXPECT_STREQ(a.sourceFile(), "KezException");
    EXPECT_EQ(a.sourceLine(), 53);
}

// The kind tells a library call's failure from the plug-in's own refusals,
// whatever the code and the message say.
TEST(KezException, KindFollowsTheRaise) {
    struct Case {
        const char* what;
        void (*raise)();
        KezErrorKind kind;
        int code;
    };
    // KEZ_ERR_NOMEM and KEZ_ERR_READ each appear twice with different kinds, so the kind can't be
    // derived from the code alone.
    const Case cases[] = {
        {"own, no memory", [] { throwKezException(KEZ_ERR_NOMEM); }, KezErrorKind::NoMemory, KEZ_ERR_NOMEM},
        {"own, unsupported", [] { throwKezException(KEZ_ERR_UNSUPPORTED, "Unsupported Mirror Mode"); },
         KezErrorKind::Unsupported, KEZ_ERR_UNSUPPORTED},
        {"own, bad option", [] { throwKezException(KEZ_ERR_BADOPTION, "x"); }, KezErrorKind::BadOption,
         KEZ_ERR_BADOPTION},
        {"own, read", [] { throwKezException(KEZ_ERR_READ); }, KezErrorKind::Read, KEZ_ERR_READ},
        {"own, write", [] { throwKezException(KEZ_ERR_WRITE, "No space left on device"); },
         KezErrorKind::Write, KEZ_ERR_WRITE},
        {"own, bad argument", [] { throwKezException(KEZ_ERR_BADARG, "No render page set"); },
         KezErrorKind::BadArgument, KEZ_ERR_BADARG},
        {"a library code raised as such", [] { throwKezException(KEZ_ERR_TRUNCATED); }, KezErrorKind::Library,
         KEZ_ERR_TRUNCATED},
        // A library call that ran out of memory is still the library's
        // failure: its text is the one to show.
        {"library, no memory", [] { throwLibraryFailure(KEZ_ERR_NOMEM, "Can't read data"); },
         KezErrorKind::Library, KEZ_ERR_NOMEM},
        {"library, read", [] { throwLibraryFailure(KEZ_ERR_READ, "Can't open file"); }, KezErrorKind::Library,
         KEZ_ERR_READ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.raise();
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << "no exception";
        } catch (const KezException& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.code(), c.code);
            // Copies keep the kind.
            KezException copy(e);
            // Built with values of its own, so the assignment must replace a kind that is already
            // set.
            KezException assigned(KEZ_ERR_BADARG, 47, "KezException");
            assigned = e;
            EXPECT_EQ(copy.kind(), c.kind);
            EXPECT_EQ(assigned.kind(), c.kind);
        }
    }
}

// The source file is the same as for the plug-in's own raises, so the kind is what tells the two
// apart.
TEST(KezException, LibraryFailureNamesTheStep) {
    try {
        throwLibraryFailure(KEZ_ERR_CORRUPT, "Can't read data");
        FAIL() << "no exception";
    } catch (const KezException& e) {
        EXPECT_EQ(e.kind(), KezErrorKind::Library);
        EXPECT_EQ(e.code(), KEZ_ERR_CORRUPT);
        EXPECT_STREQ(e.message(), "Can't read data");
        EXPECT_STREQ(e.sourceFile(), "KezException");
    }
}
