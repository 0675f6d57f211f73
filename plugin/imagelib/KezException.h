// The one exception type: what kind of failure it is, an image-library error
// code, an optional fixed English message and the source location of the
// raise. Raised by value through the raising functions below, caught by
// reference.
#pragma once

// The codes are the image library's (KEZ_ERR_NOMEM, KEZ_ERR_UNSUPPORTED,
// KEZ_ERR_BADOPTION, KEZ_ERR_READ, KEZ_ERR_WRITE, KEZ_ERR_BADARG for the
// document's own failures).
#include <kez.h>

#include <string>

// What failed. Library: a call into the image library refused, code() is
// its code and message() names the step that failed ("Can't read header"),
// so that the library's own text for the code says why. The other kinds are
// refusals of the plug-in's own, whose message (when there is one) is the
// reason to show.
enum class KezErrorKind {
    Library,
    NoMemory,
    Unsupported,
    BadOption,
    Read,
    Write,
    BadArgument,
};

class KezException {
public:
    // The kind follows from the code (kindOfCode).
    KezException(int code, int sourceLine, const char* sourceFile);
    KezException(int code, const char* message, int sourceLine, const char* sourceFile);
    KezException(KezErrorKind kind, int code, const char* message, int sourceLine, const char* sourceFile);
    KezException(const KezException& other);
    KezException& operator=(const KezException& other);
    virtual ~KezException();

    // The kind of the plug-in's own failures with the code: NoMemory for
    // KEZ_ERR_NOMEM and so on; Library for any other code.
    static KezErrorKind kindOfCode(int code);

    KezErrorKind kind() const { return kind_; }
    int code() const { return code_; }
    // Never null: the empty text when the raise gave no message.
    const char* message() const { return message_.c_str(); }
    const char* sourceFile() const { return sourceFile_.c_str(); }
    int sourceLine() const { return sourceLine_; }

private:
    int sourceLine_;
    KezErrorKind kind_;
    int code_;
    std::string message_;
    std::string sourceFile_;
};

// Raise a failure of the plug-in's own, without or with a message; its kind
// follows from the code.
[[noreturn]] void throwKezException(int code);
[[noreturn]] void throwKezException(int code, const char* message);
// Raise the failure of a library call: the library's code and the step that
// failed.
[[noreturn]] void throwLibraryFailure(int code, const char* step);
