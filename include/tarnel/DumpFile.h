/// \file
/// DumpFileReader: the records of a dump held in memory (as toDumpFile writes
/// it), one at a time, each with its key's bytes and its value as the record
/// stores it, of the record's own type (the loader, fromDumpFile, turns every
/// value into text; this reader does not). It applies the rules of the check
/// (DumpCheck.h) as it goes: records come until the end or the first fault,
/// and then result() says what checkDumpBytes says of the same bytes, so a
/// caller that wants all or nothing keeps what it read until next() returns
/// false with result().ok. Holds nothing but a position: the bytes must
/// outlive the reader and the key views it hands over.
#pragma once

#include <cstdint>
#include <string_view>

#include <tarnel/DumpCheck.h>
#include <tarnel/export.h>
#include <tarnel/value/Variant.h>

namespace tnl {

/// One record of a dump.
struct DumpRecord {
    std::string_view keyBytes;  ///< the key in the system code page, a view of the dump; empty: keyless
    Variant value;              ///< as stored: its type is the record's type code
};

/// Reads a whole dump record by record; see the file comment.
class TARNEL_EXPORT DumpFileReader {
  public:
    /// Reads the record count at once; a count at fault ends the reading there.
    explicit DumpFileReader(std::string_view bytes);

    /// The records the count promises; 0 when the count itself is at fault.
    std::int64_t count() const noexcept { return count_; }
    /// The next record into `record`; false at the end of the records or at
    /// the first fault, and from then on.
    bool next(DumpRecord& record);
    /// Once next() has returned false: ok with the record count, or the first
    /// fault as checkDumpBytes names it. Before that: not ok, no fault.
    const DumpCheckResult& result() const noexcept { return result_; }

  private:
    void fail(DumpFault fault, std::uint64_t offset, std::int64_t record);

    std::string_view bytes_;
    std::size_t at_ = 0;
    std::int64_t count_ = 0;
    std::int64_t read_ = 0;
    bool done_ = false;
    DumpCheckResult result_;
};

}  // namespace tnl
