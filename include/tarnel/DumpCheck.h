/// \file
/// The dump check: whether a dump file (as toDumpFile writes it) is well
/// formed, asked without loading it. It says ok exactly when fromDumpFile
/// would accept the same bytes, and otherwise names the first fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// What is wrong with a dump, the first fault found.
enum class DumpFault : std::uint8_t {
    none,           ///< well formed
    shortFile,      ///< fewer than the four bytes of the record count
    badCount,       ///< a record count below zero or more than the bytes can hold
    pastEnd,        ///< a key, a text or a value's data runs past the end
    unknownType,    ///< a type code the format does not define (arrays among them)
    badDecimal,     ///< a Decimal whose scale or sign no program could store
    noTextForm,     ///< a value the loader cannot turn into text (a Date out of range)
    trailingBytes,  ///< bytes after the last record
    unreadable,     ///< checkDumpFile only: the file could not be read
};

/// The outcome of a dump check: ok, or where and what the first fault is.
struct DumpCheckResult {
    bool ok = false;                    ///< true exactly when fromDumpFile would accept the bytes
    std::int64_t records = 0;           ///< the records of a well-formed dump
    std::uint64_t offset = 0;           ///< where the field at fault begins
    std::int64_t record = 0;            ///< 1-based record at fault; 0 the count, records + 1 after the last
    DumpFault fault = DumpFault::none;  ///< DumpFault::none when ok
    std::string message;                ///< UTF-8, one line, empty when ok
};

/// Checks a dump held in memory; raises nothing of its own.
TARNEL_EXPORT DumpCheckResult checkDumpBytes(std::string_view bytes);
/// As checkDumpBytes on the file's whole content; DumpFault::unreadable when
/// the file cannot be read.
TARNEL_EXPORT DumpCheckResult checkDumpFile(const std::u16string& path);

}  // namespace tnl
