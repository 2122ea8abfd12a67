// checkDumpBytes and checkDumpFile: the record reader run to the end with
// nothing kept, and the one-line message that names the fault for a person.
#include <cstdint>
#include <string>
#include <string_view>

#include <tarnel/DumpCheck.h>
#include <tarnel/DumpFile.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/value/Unicode.h>

#include "files/DumpParse.h"
#include "host/FileFailureNote.h"

namespace tnl {

namespace {

// The views point at string literals, so they stay valid after the call. The return after the
// switch covers a value that matches no enumerator.
std::string_view faultText(DumpFault fault) noexcept {
    switch (fault) {
        case DumpFault::none:
            return "well formed";
        case DumpFault::shortFile:
            return "too short to hold the record count";
        case DumpFault::badCount:
            return "bad record count";
        case DumpFault::pastEnd:
            return "length runs past the end of the file";
        case DumpFault::unknownType:
            return "unknown type code";
        case DumpFault::badDecimal:
            return "bad Decimal (scale above 28 or sign not 0 or 0x80)";
        case DumpFault::noTextForm:
            return "value without a text form";
        case DumpFault::trailingBytes:
            return "trailing bytes after the last record";
        case DumpFault::unreadable:
            return "the file cannot be read";
    }
    return "unknown fault";
}

}  // namespace

namespace dump {

// Builds the message as place, fault and, for some faults, the figures read again from `bytes`; an
// unknown code 292 in the first record, under an empty key, gives "byte 6, record 1: unknown type
// code (292)".
void describeFault(DumpCheckResult& result, std::string_view bytes) {
    std::string& m = result.message;
    m = "byte " + std::to_string(result.offset) + ", ";
    if (result.record == 0) {
        m += "record count";
    } else if (result.fault == DumpFault::trailingBytes) {
        // The reader numbers trailing bytes one past the last record, so one is taken off to name
        // the record they follow.
        m += "after record " + std::to_string(result.record - 1);
    } else {
        m += "record " + std::to_string(result.record);
    }
    m += ": ";
    m += faultText(result.fault);
    if (result.fault == DumpFault::badCount) {
        std::uint32_t lastIndex = 0;
        Reader in(bytes);
        (void)in.get(lastIndex);
        // Widened to 64 bits before the 1 is added, so that a last index of 0x7FFFFFFF gives
        // 2147483648 instead of overflowing; 0xFFFFFFFE is -2 and gives -1 records.
        m += " (" + std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(lastIndex)) + 1) +
             " records in " + std::to_string(in.remaining()) + " bytes)";
    }
    if (result.fault == DumpFault::unknownType || result.fault == DumpFault::noTextForm) {
        // For both faults the offset is where the two-byte type code begins, and the reader had
        // already read that code, so both bytes exist. Low byte first: 0x24 0x01 gives 36 + 256 =
        // 292.
        const auto lo = static_cast<unsigned char>(bytes[result.offset]);
        const auto hi = static_cast<unsigned char>(bytes[result.offset + 1]);
        m += " (" + std::to_string(lo | hi << 8) + ")";
    }
}

}  // namespace dump

DumpCheckResult checkDumpBytes(std::string_view bytes) {
    DumpFileReader reader(bytes);
    DumpRecord record;
    // The result is settled only once next() returns false, at the first fault or after the last
    // record, so the loop must run until then.
    while (reader.next(record)) {
    }
    return reader.result();
}

DumpCheckResult checkDumpFile(const std::u16string& path) {
    using Step = FileFailure::Step;
    std::optional<std::string> bytes;
    try {
        detail::beginFileOperation(path, Step::read);
        bytes = fileSystem().readAll(path);
        if (!bytes) detail::failFileStep(Step::read, u"the file could not be read");
    } catch (const std::exception&) {
        bytes.reset();
    }
    // Reached by an empty read and by an exception alike. No byte or record can be named here, so
    // the message is the bare fault text.
    if (!bytes) {
        DumpCheckResult result;
        result.fault = DumpFault::unreadable;
        result.message = std::string(faultText(DumpFault::unreadable));
        return result;
    }
    DumpCheckResult result = checkDumpBytes(*bytes);
    // The bytes were read by now, so a fault is reported under the format step, not the read step.
    if (result.ok)
        detail::fileOperationSucceeded();
    else
        detail::failFileStep(Step::format, utf16FromUtf8(result.message));
    return result;
}

}  // namespace tnl
