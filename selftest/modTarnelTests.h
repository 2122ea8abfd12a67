// modTarnelTests: the self-test module. It owns the recorders (check,
// checkEqual) and their state, the thirteen check groups, their run order and
// Main, which runs the groups, writes "Tarnel_test_results.txt" beside the
// executable and shows the summary box unless the arguments hold "/q".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Variant.h>

namespace tnl::modTarnelTests {

// The module state and the two recorders every group reports through.
struct Recorder {
    std::int32_t passCount = 0;
    std::int32_t failCount = 0;
    std::u16string resultsText;

    void check(std::u16string_view name, bool condition);
    // Compares the text forms of got and expected exactly; raises 13 when either
    // has no text form (the run then ends through the crash path).
    void checkEqual(std::u16string_view name, const Variant& got, const Variant& expected);
};

using GroupProcedure = void (*)(Recorder&);
struct Group {
    std::u16string_view name;
    GroupProcedure run;
};

// The thirteen groups in their fixed run order.
std::span<const Group> runOrder() noexcept;

void testBasics(Recorder& r);
void testAccess(Recorder& r);
void testValueUpdates(Recorder& r);
void testListing(Recorder& r);
void testSort(Recorder& r);
void testKeyTree(Recorder& r);
void testRekeyAndMove(Recorder& r);
void testCloneAndSetOps(Recorder& r);
void testAppendAndImport(Recorder& r);
void testFileRoundTrip(Recorder& r);
void testKeyOptions(Recorder& r);
void testObjectValues(Recorder& r);
void testEmptyEdges(Recorder& r);

// dumpKeys of `t` with every CR LF replaced by "|".
std::u16string keysLine(const Tarnel& t);

// Process exit codes of the self-test.
enum ExitCode : int {
    exitAllPassed = 0,
    exitFailures = 1,           // a check failed or the run crashed
    exitResultsNotWritten = 2,  // the results file could not be written
};

inline constexpr std::u16string_view kResultsFileName = u"Tarnel_test_results.txt";

// Runs `groups` in order against `host` and returns the exit code.
int Main(Host& host, std::span<const Group> groups = runOrder());

}  // namespace tnl::modTarnelTests
