// The entry code of the fuzz targets, shared with the replay test so that a
// saved crash input runs through exactly the code that found it. Each entry
// takes one input, drives the library with it under an in-memory file system
// and a recording host (nothing touches the disk or the terminal), and throws
// PropertyBroken when the library breaks a property the entry checks. Any
// other exception that escapes, and every sanitizer report, is a failure too.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace tnl::fuzz {

class PropertyBroken : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

using Bytes = std::span<const std::uint8_t>;

// The bytes as a whole dump file: fromDumpFile into a new instance, then again
// with Append and trimIt into one that already holds keys. The items must be
// those of a plain reading of the format (all or nothing, keys as uniqueKey
// gives them, values as text) and the count returned must be Count.
void dumpLoad(Bytes input);

// The bytes as a whole text file: fromTextFile into a new instance, then with
// Append and trim. Checks the lines against the CR LF split, the binary-data
// warning and the event pump.
void textLoad(Bytes input);

// First byte: bit 0 set loads the rest as a text file, clear as a dump; bit 1
// set reads and writes files in UTF-8 instead of Windows-1252. Whatever loads
// is saved in both formats and loaded again; keys and values must come back.
void roundTrip(Bytes input);

// First byte: bit 0 set takes the rest as UTF-16 (little-endian pairs), clear
// as UTF-8. The text as a Variant goes through toLong, toDouble and toText;
// only RaisedError may come out, the two number readings must agree, and the
// text forms of the number read must read back.
void variantText(Bytes input);

}  // namespace tnl::fuzz
