// DumpFileReader: records handed over one by one with their stored types and
// key bytes, the records before a fault handed over and the fault then named
// as the check names it, and nothing more once reading has ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/DumpFile.h>
#include <tarnel/Tarnel.h>

#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

std::string u16le(std::uint16_t v) {
    // The braces list two characters, so zero bytes are kept: 3 becomes 03 00.
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32le(std::uint32_t v) {
    // The low half goes first; the cast to 16 bits drops the high half, which the shift then
    // brings down.
    return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16));
}
// The length is cut to 16 bits, so a text over 0xFFFF bytes would get a prefix that does not match
// it.
std::string text(std::string_view s) {
    return u16le(static_cast<std::uint16_t>(s.size())) + std::string(s);
}

TEST(DumpFileReader, HandsOverEachRecordWithItsStoredType) {
    test::ScratchFolder folder("dumpfile");
    Tarnel t;
    t.Add(Variant(std::int32_t{42}), u"answer");
    t.Add(Variant(u"keyless"));
    t.Add(Variant::null(), u"nothing");
    t.Add(Variant::date(46389.5), u"when");
    t.Add(Variant(2.5), u"half");
    const std::u16string path = (folder / "typed.dmp").u16string();
    ASSERT_TRUE(t.toDumpFile(path));
    // A failed read falls back to no bytes at all, so the comparisons below fail instead of an
    // empty optional being used.
    const std::string bytes = test::readBytes(folder / "typed.dmp").value_or("");

    DumpFileReader reader(bytes);
    EXPECT_EQ(reader.count(), 5);
    std::vector<std::string> keys;
    std::vector<Variant> values;
    DumpRecord record;
    while (reader.next(record)) {
        // Copied out on each pass, because the same record object is filled again by the next
        // call.
        keys.emplace_back(record.keyBytes);
        values.push_back(record.value);
    }
    // An item added without a key comes back with empty key bytes and keeps its place in the
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"answer", "", "nothing", "when", "half"}));
    // Stops the test here on a wrong size, since the lines below index the vector.
    ASSERT_EQ(values.size(), 5u);
    EXPECT_TRUE(identical(values[0], Variant(std::int32_t{42})));
    EXPECT_TRUE(identical(values[1], Variant(u"keyless")));
    EXPECT_TRUE(values[2].isNull());
    EXPECT_TRUE(identical(values[3], Variant::date(46389.5)));
    EXPECT_TRUE(identical(values[4], Variant(2.5)));
    EXPECT_TRUE(reader.result().ok);
    EXPECT_EQ(reader.result().records, 5);
    EXPECT_FALSE(reader.next(record)) << "reading goes on after the end";
}

TEST(DumpFileReader, StopsAtTheFaultTheCheckNames) {
    const std::string oneLong = text("a") + u16le(3) + u32le(7);
    struct Case {
        const char* name;
        std::string bytes;
        // Whole records that come before the fault. In second_past_end the count field 1 promises
        // two records; the first is complete and the second has two of its four data bytes, so one
        // is handed over. In count, the field 7 promises eight records in 9 bytes, so none is.
        std::size_t handedOver;
    };
    const std::vector<Case> cases = {
        {"short", "\x01", 0},
        {"count", u32le(7) + oneLong, 0},
        {"second_past_end", u32le(1) + oneLong + text("b") + u16le(3) + "xy", 1},
        {"unknown_type", u32le(1) + oneLong + text("b") + u16le(15), 1},
        {"trailing", u32le(0) + oneLong + "zz", 1},
    };
    for (const Case& c : cases) {
        DumpFileReader reader(c.bytes);
        std::size_t handedOver = 0;
        DumpRecord record;
        while (reader.next(record)) ++handedOver;
        EXPECT_EQ(handedOver, c.handedOver) << c.name;
        // The check runs over the same bytes as the reader, so the expected fault, offset and
        // message are not written out here: the two have to agree with each other.
        const DumpCheckResult checked = checkDumpBytes(c.bytes);
        EXPECT_FALSE(reader.result().ok) << c.name;
        EXPECT_EQ(reader.result().fault, checked.fault) << c.name;
        EXPECT_EQ(reader.result().offset, checked.offset) << c.name;
        EXPECT_EQ(reader.result().message, checked.message) << c.name;
        // A reader stopped by a fault stays stopped; it does not skip ahead to later bytes.
        EXPECT_FALSE(reader.next(record)) << c.name;
    }
}

}  // namespace
}  // namespace tnl
