// The entry code of the tool's fuzz targets (its own readers of CSV, JSON
// Lines and the format detection), shared with the replay test. Each reads
// the input as a file from anyone would be read, and when it reads, writes
// what it read and reads that again: what converts back must equal what was
// read (PropertyBroken otherwise). Only the tool's ReadFault may stop a read.
#pragma once

#include "fuzz/FuzzEntries.h"

namespace tarnel_tool::fuzz {

using tnl::fuzz::Bytes;

// First byte: bit 0 set picks the columns as --key 1 --value 2 do, clear
// reads the file's own header. The rest is the CSV file.
void csv(Bytes input);

// The whole input as JSON Lines.
void jsonLines(Bytes input);

// First byte: bit 0 set reads in UTF-8 instead of Windows-1252. The rest is
// told apart as a dump or a text file; a dump must read exactly when the
// check accepts it, and a text file must split as its line rule says.
void detect(Bytes input);

}  // namespace tarnel_tool::fuzz
