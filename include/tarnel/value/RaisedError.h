/// \file
/// RaisedError: the one error family of the library. Every failure that the
/// collection or the value layer reports carries a host-style error number
/// (5, 6, 9, 13, 457, ...), a source and a readable description. Each number
/// is raised from one out-of-line helper below, so messages stay uniform.
///
/// The source is the public class whose code raised the error, as the caller
/// knows it: "Collection", "Tarnel", "Variant", "Array", "Object", and
/// "CodePage" for the free functions of <tarnel/value/CodePage.h>. A "." and
/// the public member follow only where the description is fixed and cannot
/// say which call failed ("Tarnel.Append", whose "invalid argument" is part of
/// the system's contract). Private members never appear: the caller never
/// called them. A Tarnel call names "Tarnel" also where its base collection
/// found the fault, and shows a key as its caller wrote it (not its stored
/// form), with the number the collection gave; a Collection called directly
/// names itself and the key it was given.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// The error numbers the library raises; RaisedError::number() gives them as
/// plain integers.
enum class ErrorNumber : std::int32_t {
    invalidArgument = 5,      ///< invalid procedure call or argument (also: key not found)
    overflow = 6,             ///< a number does not fit the target type
    subscriptOutOfRange = 9,  ///< a position or array index that holds no item
    typeMismatch = 13,        ///< a value of the wrong kind for the operation
    outOfStackSpace = 28,     ///< a value nested deeper than the library follows
    pathFileAccess = 75,      ///< a file that cannot be read
    duplicateKey = 457,       ///< key already associated with an element of the collection
};

/// The same numbers as RaisedError::number() gives them, for comparing with it.
inline constexpr std::int32_t errInvalidArgument = static_cast<std::int32_t>(ErrorNumber::invalidArgument);
/// 6, ErrorNumber::overflow.
inline constexpr std::int32_t errOverflow = static_cast<std::int32_t>(ErrorNumber::overflow);
/// 9, ErrorNumber::subscriptOutOfRange.
inline constexpr std::int32_t errSubscriptOutOfRange = static_cast<std::int32_t>(ErrorNumber::subscriptOutOfRange);
/// 13, ErrorNumber::typeMismatch.
inline constexpr std::int32_t errTypeMismatch = static_cast<std::int32_t>(ErrorNumber::typeMismatch);
/// 28, ErrorNumber::outOfStackSpace.
inline constexpr std::int32_t errOutOfStackSpace = static_cast<std::int32_t>(ErrorNumber::outOfStackSpace);
/// 75, ErrorNumber::pathFileAccess.
inline constexpr std::int32_t errPathFileAccess = static_cast<std::int32_t>(ErrorNumber::pathFileAccess);
/// 457, ErrorNumber::duplicateKey.
inline constexpr std::int32_t errDuplicateKey = static_cast<std::int32_t>(ErrorNumber::duplicateKey);

/// The one exception the library raises for its own failures: an error number
/// (ErrorNumber), the source that raised it and a description. what() reads
/// "source: description (error N)" in UTF-8.
///
/// \par Example
/// \snippet Values.cpp raisederror
class TARNEL_EXPORT RaisedError : public std::runtime_error {
  public:
    /// Holds the three parts as given.
    RaisedError(std::int32_t number, std::u16string source, std::u16string description);

    std::int32_t number() const noexcept { return number_; }  ///< one of the ErrorNumber values
    /// The class or function that raised it.
    const std::u16string& source() const noexcept { return source_; }
    /// What went wrong, in words.
    const std::u16string& description() const noexcept { return description_; }

  private:
    std::int32_t number_;
    std::u16string source_;
    std::u16string description_;
};

/// One helper per number. `detail` names what was expected and what was found;
/// it is appended to the standard description of the number. This one raises 5.
[[noreturn]] TARNEL_EXPORT void raiseInvalidArgument(std::u16string_view source, std::u16string_view detail = {});
/// Raises 6.
[[noreturn]] TARNEL_EXPORT void raiseOverflow(std::u16string_view source, std::u16string_view detail = {});
/// Raises 9.
[[noreturn]] TARNEL_EXPORT void raiseSubscriptOutOfRange(std::u16string_view source, std::u16string_view detail = {});
/// Raises 13.
[[noreturn]] TARNEL_EXPORT void raiseTypeMismatch(std::u16string_view source, std::u16string_view detail = {});
/// Raises 28.
[[noreturn]] TARNEL_EXPORT void raiseOutOfStackSpace(std::u16string_view source, std::u16string_view detail = {});
/// Raises 457.
[[noreturn]] TARNEL_EXPORT void raiseDuplicateKey(std::u16string_view source, std::u16string_view detail = {});
/// Raises 75.
[[noreturn]] TARNEL_EXPORT void raisePathFileAccess(std::u16string_view source, std::u16string_view detail = {});
/// For numbers that carry a fixed description of the caller's own (Append's error 5).
[[noreturn]] TARNEL_EXPORT void raiseError(ErrorNumber number, std::u16string_view source,
                                           std::u16string_view description);

}  // namespace tnl
