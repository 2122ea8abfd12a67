// RaisedError and the one raising helper per error number. The standard
// description of each number comes first, then the caller's detail, so that
// every message reads "Type mismatch: expected a number, found String".
#include <tarnel/value/RaisedError.h>

#include <tarnel/value/Unicode.h>

namespace tnl {

namespace {

// Builds the UTF-8 text for what(). With source "CodePage" and description "Overflow: text too
// long" it reads "CodePage: Overflow: text too long (error N)", N being the number in decimal.
std::string whatText(std::int32_t number, std::u16string_view source, std::u16string_view description) {
    std::string text = utf8FromUtf16(source);
    // An empty source adds no separator, so the text then starts with the description.
    if (!text.empty()) text += ": ";
    text += utf8FromUtf16(description);
    text += " (error " + std::to_string(number) + ")";
    return text;
}

// Never returns. The views are copied into strings the exception owns, because a detail is often a
// temporary, as in requireConvertible, and is gone once the stack unwinds.
[[noreturn]] void raiseStandard(ErrorNumber number, std::u16string_view standard, std::u16string_view source,
                                std::u16string_view detail) {
    std::u16string description(standard);
    // Without a detail the standard description stands alone, with no trailing colon.
    if (!detail.empty()) {
        description += u": ";
        description += detail;
    }
    throw RaisedError(static_cast<std::int32_t>(number), std::u16string(source), std::move(description));
}

}  // namespace

// The base class is initialised before the members, so whatText reads both strings before they are
// moved from.
RaisedError::RaisedError(std::int32_t number, std::u16string source, std::u16string description)
    : std::runtime_error(whatText(number, source, description)),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

// Callers rely on this not returning: toWindowsCodePage casts its size to size_t right after the
// check that calls it.
void raiseInvalidArgument(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::invalidArgument, u"Invalid procedure call or argument", source, detail);
}

void raiseOverflow(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::overflow, u"Overflow", source, detail);
}

void raiseSubscriptOutOfRange(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::subscriptOutOfRange, u"Subscript out of range", source, detail);
}

void raiseTypeMismatch(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::typeMismatch, u"Type mismatch", source, detail);
}

void raiseOutOfStackSpace(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::outOfStackSpace, u"Out of stack space", source, detail);
}

void raiseDuplicateKey(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::duplicateKey, u"This key is already associated with an element of this collection",
                  source, detail);
}

void raisePathFileAccess(std::u16string_view source, std::u16string_view detail) {
    raiseStandard(ErrorNumber::pathFileAccess, u"Path/File access error", source, detail);
}

// The description is used as given, with no standard text before it; what() still gains the source
// and number.
void raiseError(ErrorNumber number, std::u16string_view source, std::u16string_view description) {
    throw RaisedError(static_cast<std::int32_t>(number), std::u16string(source), std::u16string(description));
}

}  // namespace tnl
