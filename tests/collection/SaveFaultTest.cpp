// Failing every step of a save in turn. Each save (text file and dump, of 0, 1
// and 1,000 items over an existing old file) is first run once to learn its
// operations; then each operation k is made to fail once, from k on, and (for
// a write) as a short write. Every failed save must return false, leave the
// old file byte for byte, leave no file of its own in the folder and leave the
// collection as it was; a save with no fault must then load back equal.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/Variant.h>
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TarnelSnapshot.h"

namespace tnl {
namespace {

using test::Fault;
using test::FaultyFileSystem;
using test::FsOp;
using test::sameAs;
using test::snapshot;
using test::Snapshot;
namespace fs = std::filesystem;

enum class Format { text, dump };

void PrintTo(Format format, std::ostream* os) {
    *os << (format == Format::text ? "text file" : "dump");
}

// One value of every kind the format takes. Texts stay inside Windows-1252 so
// that they come back as they went; the long ones push a save of 1,000 items
// past one write.
std::vector<Variant> kindsFor(Format format) {
    Decimal negative;
    negative.scale = 2;
    negative.sign = Decimal::negativeSign;
    negative.lo64 = 12345;  // -123.45
    std::vector<Variant> kinds = {
        Variant(),
        Variant(std::int16_t{-32768}),
        Variant(std::int32_t{2147483647}),
        Variant(1.5f),
        Variant(-2.25e-300),
        Variant::currency(-9223372036854775807LL),
        Variant::date(45000.75),
        Variant(u"plain"),
        Variant(u"Gr\u00fc\u00dfe \u20ac 100 \u2013 na\u00efve \u0153"),
        Variant(u"two\r\nlines"),
        Variant(true),
        Variant(false),
        Variant(std::uint8_t{200}),
        Variant(std::make_shared<Collection>()),
    };
    if (format == Format::dump) {
        kinds.push_back(Variant::null());
        kinds.push_back(Variant::error(2042));
        kinds.push_back(Variant(negative));
    }
    return kinds;
}

std::shared_ptr<Tarnel> makeCollection(Format format, int n) {
    auto t = std::make_shared<Tarnel>();
    const std::vector<Variant> kinds = kindsFor(format);
    if (n == 1) {
        t->Add(u"\u00e9t\u00e9 \u20ac", u"cl\u00e9");
        return t;
    }
    for (int i = 0; i < n; ++i) {
        Variant v = kinds[static_cast<std::size_t>(i) % kinds.size()];
        if (i % 10 == 3) v = Variant(std::u16string(12000, u'\u00e4') + std::u16string(u"|") + Variant(i).toText());
        if (i % 2 == 0)
            t->Add(v, u"schl\u00fcssel-" + Variant(i).toText());
        else
            t->Add(v);
    }
    return t;
}

std::u16string unsavable(const Variant& v) {
    return u"[ invalid can not save " + v.typeName() + u" object ]";
}

// What the text file holds for one value, as its line.
std::u16string lineFor(const Variant& v) {
    if (v.isObject()) return unsavable(v);
    std::u16string text = v.toText();
    for (std::size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at + 2))
        text.replace(at, 2, u"\\n");
    return text;
}

const std::u16string kHeader = u"Kopf \u00fc";

std::vector<std::u16string> headerLines() {
    return {u"", kHeader, std::u16string(100, u'-'), u""};
}

class SaveFault : public testing::TestWithParam<std::tuple<Format, int>> {
  protected:
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }

    Format format() const { return std::get<0>(GetParam()); }
    int items() const { return std::get<1>(GetParam()); }

    bool save(const Tarnel& t, const fs::path& target) const {
        if (format() == Format::dump) return t.toDumpFile(target.u16string());
        std::u16string header = kHeader;
        return t.toTextFile(target.u16string(), header);
    }

    // The loaded file against what the saver was given.
    void expectLoadsBack(const fs::path& target, const Snapshot& saved) const {
        Tarnel loaded;
        if (format() == Format::text) {
            std::vector<std::u16string> lines = headerLines();
            for (const Variant& v : saved.values) lines.push_back(lineFor(v));
            ASSERT_EQ(loaded.fromTextFile(target.u16string()), static_cast<std::int32_t>(lines.size()));
            for (std::int32_t i = 1; i <= loaded.Count(); ++i) {
                EXPECT_EQ(loaded.keyForIndex(i), u"") << "line " << i;
                EXPECT_TRUE(identical(loaded.ValueAt(i), Variant(lines[static_cast<std::size_t>(i - 1)])))
                    << "line " << i;
            }
            return;
        }
        ASSERT_EQ(loaded.fromDumpFile(target.u16string()), static_cast<std::int32_t>(saved.keys.size()));
        for (std::int32_t i = 1; i <= loaded.Count(); ++i) {
            const Variant& v = saved.values[static_cast<std::size_t>(i - 1)];
            const Variant expected = v.isNull() ? v : Variant(v.isObject() ? unsavable(v) : v.toText());
            EXPECT_EQ(loaded.keyForIndex(i), saved.keys[static_cast<std::size_t>(i - 1)]) << "record " << i;
            EXPECT_TRUE(identical(loaded.ValueAt(i), expected)) << "record " << i;
        }
    }

    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
};

const std::string kOldBytes = std::string("old file\r\nkeep me \x80\x00\xff", 21) + std::string(3000, 'o');

TEST_P(SaveFault, EveryFailingStepKeepsTheOldFileAndLeavesNothingBehind) {
    test::ScratchFolder folder("tarnel-savefault");
    const fs::path target = folder / "target.bin";
    const std::string targetName = target.filename().string();
    const std::shared_ptr<Tarnel> t = makeCollection(format(), items());
    const Snapshot before = snapshot(*t);

    FaultyFileSystem faulty;
    test::ScopedFileSystem scoped(faulty);

    // A save into a folder of its own tells which operations a clean save makes.
    fs::create_directory(folder / "probe");
    faulty.reset();
    ASSERT_EQ(save(*t, folder / "probe" / targetName), items() > 0);
    const std::vector<FaultyFileSystem::Record> clean = faulty.log();
    if (items() > 0) {
        // create, one or more writes, flush, close, rename: nothing is removed
        // and the data reaches the device before it is moved over the target.
        ASSERT_GE(clean.size(), 5u);
        EXPECT_EQ(clean.front().op, FsOp::create);
        for (std::size_t i = 1; i + 3 < clean.size(); ++i) EXPECT_EQ(clean[i].op, FsOp::write) << i;
        EXPECT_EQ(clean[clean.size() - 3].op, FsOp::flush);
        EXPECT_EQ(clean[clean.size() - 2].op, FsOp::close);
        EXPECT_EQ(clean.back().op, FsOp::rename);
        EXPECT_EQ(fs::path(clean.front().path).parent_path(), folder / "probe")
            << "the new file must be made beside the target so the move is one step";
        std::size_t written = 0;
        for (const auto& r : clean) {
            EXPECT_FALSE(r.failed) << test::fsOpName(r.op);
            written += r.written;
        }
        EXPECT_EQ(written, fs::file_size(folder / "probe" / targetName));
    } else {
        EXPECT_TRUE(clean.empty()) << "an empty collection must not touch the disk";
    }
    fs::remove_all(folder / "probe");

    int failurePoints = 0;
    for (const Fault how : {Fault::once, Fault::fromThenOn, Fault::shortWrite}) {
        for (std::size_t k = 1; k <= clean.size(); ++k) {
            if (how == Fault::shortWrite && clean[k - 1].op != FsOp::write) continue;
            const std::string where = std::string(test::fsOpName(clean[k - 1].op)) + " #" + std::to_string(k) +
                                      " failing " + std::string(test::faultName(how));
            SCOPED_TRACE(where);
            ASSERT_TRUE(test::writeBytes(target, kOldBytes));
            faulty.failAt(k, how);

            EXPECT_FALSE(save(*t, target));
            ++failurePoints;

            // The fault was met at the step it was placed on, after the same steps as before.
            ASSERT_GE(faulty.operations(), k);
            EXPECT_TRUE(faulty.log()[k - 1].failed);
            for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(faulty.log()[i].op, clean[i].op) << i;

            EXPECT_EQ(test::readBytes(target), kOldBytes);
            // Only a removal the file system itself refused can leave the new
            // file behind, and then the saver must have tried to remove
            // exactly the file it made.
            std::set<std::string> expected = {targetName};
            for (const std::u16string& refused : faulty.refusedRemovals()) {
                EXPECT_EQ(how, Fault::fromThenOn);
                expected.insert(fs::path(refused).filename().string());
            }
            for (const std::u16string& made : faulty.created()) {
                bool cleaned = false;
                for (const auto& r : faulty.log()) cleaned = cleaned || (r.op == FsOp::remove && r.path == made);
                EXPECT_TRUE(cleaned) << "the saver made a file and did not try to remove it";
            }
            EXPECT_EQ(test::namesIn(folder.path()), expected);
            for (const std::u16string& refused : faulty.refusedRemovals()) fs::remove(refused);

            EXPECT_TRUE(sameAs(*t, before));
        }
    }
    std::ostringstream report;
    report << (format() == Format::text ? "text file" : "dump") << ", " << items() << " items: " << clean.size()
           << " operations, " << failurePoints << " failure points";
    RecordProperty("failurePoints", failurePoints);
    std::cout << "[ failures ] " << report.str() << '\n';
    EXPECT_EQ(failurePoints == 0, items() == 0);

    // With no fault the save goes through and loads back equal; an empty
    // collection still refuses and leaves the old file.
    faulty.reset();
    ASSERT_TRUE(test::writeBytes(target, kOldBytes));
    if (items() == 0) {
        EXPECT_FALSE(save(*t, target));
        EXPECT_EQ(test::readBytes(target), kOldBytes);
        EXPECT_EQ(faulty.operations(), 0u);
        return;
    }
    ASSERT_TRUE(save(*t, target));
    EXPECT_EQ(test::namesIn(folder.path()), std::set<std::string>{targetName});
    EXPECT_TRUE(sameAs(*t, before));
    expectLoadsBack(target, before);
}

INSTANTIATE_TEST_SUITE_P(TextAndDump, SaveFault,
                         testing::Combine(testing::Values(Format::text, Format::dump), testing::Values(0, 1, 1000)),
                         [](const testing::TestParamInfo<SaveFault::ParamType>& param) {
                             return std::string(std::get<0>(param.param) == Format::text ? "Text" : "Dump") + "_" +
                                    std::to_string(std::get<1>(param.param)) + "Items";
                         });

}  // namespace
}  // namespace tnl
