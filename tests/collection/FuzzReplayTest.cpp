// Replays every seed of the fuzz corpus and every input a fuzzing run kept
// (tests/data/fuzz-crashes/<target>/) through the same entry code as the fuzz
// targets, in the ordinary builds, so that an input that once failed stays
// fixed on every compiler and sanitizer the project builds with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz/FuzzEntries.h"
#ifdef TARNEL_FUZZ_TOOL_FORMATS
#include "fuzz/ToolFuzzEntries.h"
#endif

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    void (*entry)(tnl::fuzz::Bytes);
};

void PrintTo(const Target& target, std::ostream* os) {
    *os << target.name;
}

const fs::path kProjectRoot = fs::path(TARNEL_TEST_DATA_DIR).parent_path().parent_path();

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::is_directory(folder)) return files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const Target& target, const fs::path& file) {
    const std::vector<std::uint8_t> bytes = bytesOf(file);
    try {
        target.entry(bytes);
    } catch (const tnl::fuzz::PropertyBroken& e) {
        ADD_FAILURE() << file.string() << ": " << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << file.string() << ": escaped " << typeid(e).name() << ": " << e.what();
    }
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, SeedsAndKeptInputsRunClean) {
    const std::vector<fs::path> seeds = filesIn(kProjectRoot / "fuzz" / "corpus" / GetParam().name);
    // The seeds are committed; finding none means a wrong path, not a pass.
    ASSERT_FALSE(seeds.empty()) << "no seeds under " << (kProjectRoot / "fuzz" / "corpus").string();
    for (const fs::path& file : seeds) replay(GetParam(), file);
    for (const fs::path& file : filesIn(kProjectRoot / "tests" / "data" / "fuzz-crashes" / GetParam().name))
        replay(GetParam(), file);
}

const Target kTargets[] = {
    {"fuzz_dump_load", tnl::fuzz::dumpLoad},         {"fuzz_text_load", tnl::fuzz::textLoad},
    {"fuzz_roundtrip", tnl::fuzz::roundTrip},        {"fuzz_variant_text", tnl::fuzz::variantText},
#ifdef TARNEL_FUZZ_TOOL_FORMATS
    {"fuzz_tool_csv", tarnel_tool::fuzz::csv},       {"fuzz_tool_jsonl", tarnel_tool::fuzz::jsonLines},
    {"fuzz_tool_detect", tarnel_tool::fuzz::detect},
#endif
};

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& target) { return std::string(target.param.name); });

}  // namespace
