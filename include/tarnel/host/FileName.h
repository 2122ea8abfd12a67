/// \file
/// File names between the system's form and UTF-16, losslessly. POSIX names
/// are bytes: they are read as UTF-8, and each byte that does not decode
/// becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF), so that every
/// name the system can hold, UTF-8 or not, comes back to the same bytes.
/// Both directions are single linear passes.
#pragma once

#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// A file name as the system gives it (POSIX: bytes, read as UTF-8; each
/// byte that does not decode becomes the lone surrogate U+DC00 + byte).
TARNEL_EXPORT std::u16string fileNameFromSystem(std::string_view bytes);
/// The bytes of `name` for the system: UTF-8, with each lone surrogate U+DC80
/// to U+DCFF turned back into its byte, so that
/// fileNameToSystem(fileNameFromSystem(b)) == b for any bytes b. Any other
/// lone surrogate has no byte form and becomes U+FFFD (see fileNameFitsSystem).
TARNEL_EXPORT std::string fileNameToSystem(std::u16string_view name);
/// Whether fileNameToSystem gives `name` exactly: false when it holds a lone
/// surrogate other than U+DC80 to U+DCFF, which no system name comes back as.
TARNEL_EXPORT bool fileNameFitsSystem(std::u16string_view name) noexcept;

}  // namespace tnl
