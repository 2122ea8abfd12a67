// checkDumpBytes / checkDumpFile: each fault the loader refuses, on dumps made
// byte by byte, named with its kind, offset and record; and the loader
// refusing the very same bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Tarnel.h>

#include "tests/support/DumpBytes.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

using test::text;
using test::u16le;
using test::u32le;
using test::u64le;

// The count field holds the last index: records - 1.
std::string countOf(std::int32_t records) {
    // Zero records become -1, written as FF FF FF FF, the mark of an empty dump; three records
    // become 02 00 00 00.
    return u32le(static_cast<std::uint32_t>(records - 1));
}
// Gives 18 bytes: a two-byte type code, then 16 bytes of data with the scale third and the sign
// fourth among them. The braces list the two characters, so a zero scale or sign stays a real
// byte. Cutting the result to 10 bytes, as one case does, leaves 8 of the 16 data bytes.
std::string decimal(std::uint8_t scale, std::uint8_t sign) {
    return u16le(14) + u16le(0) + std::string{static_cast<char>(scale), static_cast<char>(sign)} + u32le(0) + u64le(5);
}
// A keyed Long record: 2 + 1 key, 2 type, 4 data = 9 bytes.
const std::string kLongRecord = text("a") + u16le(3) + u32le(7);

struct Malformed {
    const char* name;
    std::string bytes;
    DumpFault fault;
    // Where the faulty part starts, not where the bytes run out: a type 5 value with only four
    // data bytes is named by the first of them.
    std::uint64_t offset;
    // Records count from 1, and 0 stands for the count field ahead of them. A byte left after a
    // single record is given as record 2.
    std::int64_t record;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the struct's raw bytes.
void PrintTo(const Malformed& m, std::ostream* os) {
    *os << m.name;
}

class DumpCheckMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(DumpCheckMalformed, NamesTheFirstFaultThatTheLoaderRefuses) {
    const Malformed& m = GetParam();
    const DumpCheckResult r = checkDumpBytes(m.bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fault, m.fault);
    EXPECT_EQ(r.offset, m.offset);
    EXPECT_EQ(r.record, m.record);
    EXPECT_NE(r.message.find("byte " + std::to_string(m.offset)), std::string::npos) << r.message;

    // The loader refuses the same bytes and leaves what it held.
    test::ScratchFolder folder("dumpcheck");
    ASSERT_TRUE(test::writeBytes(folder / "in.dmp", m.bytes));
    RecordingHost recorder;
    // Declared ahead of the collection, so the collection is destroyed first, while both host
    // objects still exist.
    ScopedHost scoped(recorder);
    Tarnel t;
    t.Add(Variant(u"held"), u"k");
    // Some cases hold one readable record, so a result of 1 alone would not show that the old item
    // survived; the value check after it does.
    EXPECT_EQ(t.fromDumpFile((folder / "in.dmp").u16string()), 1);
    EXPECT_EQ(t.Item(Variant(1)).asString(), u"held");
}

// The count takes bytes 0 to 3, so record 1 starts at 4; with an empty key its type code is at 6
// and its data at 8. A kLongRecord there ends at 13, and a key "b" after it puts the second type
// code at 16. A record needs at least 4 bytes, two for the key length and two for the type, so 9
// bytes might hold two records but not three: a count of 3 is refused at once, while a count of 2
// fails only when record 2 is read.
INSTANTIATE_TEST_SUITE_P(
    Faults, DumpCheckMalformed,
    testing::Values(
        Malformed{"empty", "", DumpFault::shortFile, 0, 0},
        Malformed{"three_count_bytes", std::string("\0\0\0", 3), DumpFault::shortFile, 0, 0},
        Malformed{"count_below_zero", u32le(0xFFFFFFFEu), DumpFault::badCount, 0, 0},
        Malformed{"count_more_than_bytes_hold", countOf(3) + kLongRecord, DumpFault::badCount, 0, 0},
        Malformed{"count_one_too_many", countOf(2) + kLongRecord, DumpFault::pastEnd, 13, 2},
        Malformed{"key_length_past_end", countOf(1) + u16le(9) + "abcd", DumpFault::pastEnd, 4, 1},
        Malformed{"value_data_short", countOf(1) + text("a") + u16le(5) + u32le(0), DumpFault::pastEnd, 9, 1},
        Malformed{"text_length_past_end", countOf(1) + text("") + u16le(8) + u16le(3) + "ab", DumpFault::pastEnd, 8, 1},
        Malformed{"decimal_short", countOf(1) + text("") + decimal(0, 0).substr(0, 10), DumpFault::pastEnd, 8, 1},
        Malformed{"unknown_type", countOf(2) + kLongRecord + text("b") + u16le(15), DumpFault::unknownType, 16, 2},
        Malformed{"array_type", countOf(1) + text("") + u16le(0x2002) + u16le(1), DumpFault::unknownType, 6, 1},
        Malformed{"decimal_scale_29", countOf(1) + text("") + decimal(29, 0), DumpFault::badDecimal, 8, 1},
        Malformed{"decimal_bad_sign", countOf(1) + text("") + decimal(2, 1), DumpFault::badDecimal, 8, 1},
        Malformed{"date_year_10000", countOf(1) + text("") + u16le(7) + u64le(std::bit_cast<std::uint64_t>(3e6)),
                  DumpFault::noTextForm, 6, 1},
        Malformed{"trailing_byte", countOf(1) + kLongRecord + "x", DumpFault::trailingBytes, 13, 2}),
    [](const testing::TestParamInfo<Malformed>& p) { return std::string(p.param.name); });

TEST(DumpCheck, CountsTheRecordsOfWhatToDumpFileWrites) {
    test::ScratchFolder folder("dumpcheck");
    Tarnel t;
    t.Add(Variant(std::int32_t{42}), u"answer");
    t.Add(Variant(u"text"));
    t.Add(Variant::null(), u"nothing");
    t.Add(Variant(Decimal::fromInt64(-125)));
    const std::u16string path = (folder / "out.dmp").u16string();
    ASSERT_TRUE(t.toDumpFile(path));

    const DumpCheckResult r = checkDumpFile(path);
    EXPECT_TRUE(r.ok) << r.message;
    // The number of records, not the stored field, which holds 3 here.
    EXPECT_EQ(r.records, 4);
    EXPECT_EQ(r.fault, DumpFault::none);
    EXPECT_TRUE(r.message.empty());
}

TEST(DumpCheck, MessagesSayWhatIsWrongInTheFileItsOwnTerms) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {countOf(3) + kLongRecord, "byte 0, record count: bad record count (3 records in 9 bytes)"},
        {countOf(2) + kLongRecord + text("b") + u16le(0x2008), "byte 16, record 2: unknown type code (8200)"},
        {countOf(1) + kLongRecord + "xy", "byte 13, after record 1: trailing bytes after the last record"},
    };
    // Whole messages are compared, so any change of wording has to be made here too. The type code
    // is shown in decimal: 0x2008 is 8200.
    for (const auto& c : cases) EXPECT_EQ(checkDumpBytes(c.bytes).message, c.message);
}

// These sit right beside refused values: scale 28 passes where 29 fails, and sign 0x80 passes
// where 1 fails. 0xFFFF is the longest text a two-byte length can state.
TEST(DumpCheck, AcceptsTheEdgesTheLoaderAccepts) {
    // No records at all, the widest scale, a negative Decimal and a 0xFFFF-byte text.
    for (const std::string& bytes : {countOf(0), countOf(1) + text("") + decimal(28, 0x80),
                                     countOf(1) + text("k") + u16le(8) + text(std::string(0xFFFF, 'x'))}) {
        const DumpCheckResult r = checkDumpBytes(bytes);
        EXPECT_TRUE(r.ok) << r.message;
    }
}

TEST(DumpCheck, AFileThatCannotBeReadIsNamedSo) {
    test::ScratchFolder folder("dumpcheck");
    const DumpCheckResult r = checkDumpFile((folder / "missing.dmp").u16string());
    // The folder is new and nothing writes this file, so the read itself fails. The message is
    // only required to be there, not to have a fixed wording.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fault, DumpFault::unreadable);
    EXPECT_FALSE(r.message.empty());
}

}  // namespace
}  // namespace tnl
