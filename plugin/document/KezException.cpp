/*
 * Builds, copies and throws the exception that carries an error code, a message and a raise
 * location. The raising functions construct it by value, and each constructor duplicates its texts
 * through copyText, so a handler can read them after the raiser's own buffers are gone.
 */
#include "KezException.h"

#include <cstring>

namespace {

// Null is taken as the empty text, so the result is never null. The caller owns the array and must
// release it with delete[].
char* copyText(const char* text) {
    if (!text)
        text = "";
    std::size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Every exception records the raising functions' own location.
constexpr const char* kRaiseFile = "KezException";
// The recorded line tells only which raising function ran, 47 without a message and 53 with one,
// not where its caller stands.
constexpr int kRaiseLineWithoutMessage = 47;
constexpr int kRaiseLineWithMessage = 53;

} // namespace

KezException::KezException(int code, int sourceLine, const char* sourceFile)
    : sourceLine_(sourceLine), code_(code), message_(copyText("")), sourceFile_(copyText(sourceFile)) {}

KezException::KezException(int code, const char* message, int sourceLine, const char* sourceFile)
    : sourceLine_(sourceLine), code_(code), message_(copyText(message)), sourceFile_(copyText(sourceFile)) {}

KezException::KezException(const KezException& other)
    : sourceLine_(other.sourceLine_), code_(other.code_), message_(copyText(other.message_)),
      sourceFile_(copyText(other.sourceFile_)) {}

KezException& KezException::operator=(const KezException& other) {
    // Since the copies precede the deletes, this test only spares two allocations.
    if (this == &other)
        return *this;
    // Copy first, so that a failed allocation leaves this object intact.
    char* message = copyText(other.message_);
    char* sourceFile = copyText(other.sourceFile_);
    delete[] message_;
    delete[] sourceFile_;
    message_ = message;
    sourceFile_ = sourceFile;
    sourceLine_ = other.sourceLine_;
    code_ = other.code_;
    return *this;
}

KezException::~KezException() {
    delete[] message_;
    delete[] sourceFile_;
}

void throwKezException(int code) {
    throw KezException(code, kRaiseLineWithoutMessage, kRaiseFile);
}

// The text is copied during the raise, so message may point into a local buffer; null gives the
// empty text.
void throwKezException(int code, const char* message) {
    throw KezException(code, message, kRaiseLineWithMessage, kRaiseFile);
}
