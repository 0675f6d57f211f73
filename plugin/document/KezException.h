// The one exception type: an image-library error code, an optional fixed
// English message and the source location of the raise. Raised by value
// through the two raising functions below, caught by reference.
#pragma once

// The codes are the image library's (KEZ_ERR_NOMEM, KEZ_ERR_UNSUPPORTED,
// KEZ_ERR_BADOPTION, KEZ_ERR_READ, KEZ_ERR_WRITE, KEZ_ERR_BADARG for the
// document's own failures).
#include <kez.h>

#include <string>

class KezException {
public:
    KezException(int code, int sourceLine, const char* sourceFile);
    KezException(int code, const char* message, int sourceLine, const char* sourceFile);
    KezException(const KezException& other);
    KezException& operator=(const KezException& other);
    virtual ~KezException();

    int code() const { return code_; }
    // Never null: the empty text when the raise gave no message.
    const char* message() const { return message_.c_str(); }
    const char* sourceFile() const { return sourceFile_.c_str(); }
    int sourceLine() const { return sourceLine_; }

private:
    int sourceLine_;
    int code_;
    std::string message_;
    std::string sourceFile_;
};

// Raise a KezException without or with a message.
[[noreturn]] void throwKezException(int code);
[[noreturn]] void throwKezException(int code, const char* message);
