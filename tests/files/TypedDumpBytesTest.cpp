// A dump of one item of every value kind with its bytes fixed in
// tests/data/typed-items.dmp. The Python module's tests write the same items
// and compare with the same file, so the library, this test and Python agree
// byte for byte: the library writes exactly these bytes and reads them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>

#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

const std::string kFixedDump = std::string(TARNEL_TEST_DATA_DIR) + "/typed-items.dmp";

Decimal minusOnePointFifty() {
    Decimal d;
    d.scale = 2;
    d.sign = Decimal::negativeSign;
    d.lo64 = 150;
    return d;
}

// 2024-05-06 07:08:09: the day's number since 1899-12-30 plus the time as a
// fraction, computed as the Python module computes it.
const double kDate = 45418.0 + 25689000000.0 / 86400e6;

std::shared_ptr<Tarnel> everyKind() {
    auto t = std::make_shared<Tarnel>();
    t->Add(Variant(std::int32_t{1}), u"long");
    t->Add(Variant(u"keyless"));
    t->Add(Variant(1.5), u"double");
    t->Add(Variant(true), u"boolean");
    t->Add(Variant::null(), u"null");
    t->Add(Variant(), u"empty");
    t->Add(Variant(minusOnePointFifty()), u"decimal");
    t->Add(Variant::date(kDate), u"date");
    t->Add(Variant::currency(125000), u"currency");
    t->Add(Variant::error(7), u"error");
    t->Add(Variant(u"\u00e9\u20ac"), u"text");
    return t;
}

TEST(TypedDumpBytes, TheLibraryWritesTheFixedBytes) {
    test::ScratchFolder folder("typed-dump");
    const std::u16string path = (folder / "items.dmp").u16string();
    ASSERT_TRUE(everyKind()->toDumpFile(path));
    const auto written = test::readBytes(folder / "items.dmp");
    const auto fixed = test::readBytes(kFixedDump);
    ASSERT_TRUE(written && fixed);
    EXPECT_EQ(*written, *fixed);
}

TEST(TypedDumpBytes, TheFixedBytesLoadAsText) {
    Tarnel t;
    const std::u16string path = std::filesystem::path(kFixedDump).u16string();
    ASSERT_EQ(t.fromDumpFile(path), 11);
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"long", u"1"},
        {u"", u"keyless"},
        {u"double", u"1.5"},
        {u"boolean", u"True"},
        {u"empty", u""},
        {u"decimal", u"-1.5"},
        {u"date", u"05/06/2024 07:08:09"},
        {u"currency", u"12.5"},
        {u"error", u"Error 7"},
        {u"text", u"\u00e9\u20ac"},
    };
    for (const auto& [key, text] : expected) {
        const std::int32_t at = t.indexForKey(key);
        ASSERT_GT(at, 0) << utf8FromUtf16(key);
        EXPECT_EQ(t.ValueAt(at).toText(), text) << utf8FromUtf16(key);
    }
    EXPECT_TRUE(t.Item(u"null").isNull());
}

}  // namespace
}  // namespace tnl
