// The runner of the self-test module: the two recorders, the run order of the
// thirteen groups, and Main with its catch-all guard, its crash path and the
// one ending both paths share (results file, "/q" test, summary box). The
// groups themselves live in the groups*.cpp files beside this one.
#include "selftest/modTarnelTests.h"

#include <array>
#include <charconv>
#include <exception>
#include <new>
#include <optional>

#include <tarnel/host/FileSystem.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>

namespace tnl::modTarnelTests {

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";
constexpr std::u16string_view kRule = u"==================================";
constexpr std::u16string_view kBoxTitle = u"Tarnel Test Harness";

constexpr std::int32_t kErrOutOfMemory = 7;
constexpr std::int32_t kErrInternal = 51;
constexpr std::int32_t kErrPathFileAccess = 75;

constexpr std::array<Group, 13> kRunOrder{{
    {u"testBasics", testBasics},
    {u"testAccess", testAccess},
    {u"testValueUpdates", testValueUpdates},
    {u"testListing", testListing},
    {u"testSort", testSort},
    {u"testKeyTree", testKeyTree},
    {u"testRekeyAndMove", testRekeyAndMove},
    {u"testCloneAndSetOps", testCloneAndSetOps},
    {u"testAppendAndImport", testAppendAndImport},
    {u"testFileRoundTrip", testFileRoundTrip},
    {u"testKeyOptions", testKeyOptions},
    {u"testObjectValues", testObjectValues},
    {u"testEmptyEdges", testEmptyEdges},
}};

std::u16string decimal(std::int32_t n) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    return std::u16string(digits.data(), end);
}

struct Crash {
    std::int32_t number;
    std::u16string description;
};

// Must be called inside a catch block: names the exception being handled.
Crash describeCurrentException() {
    try {
        throw;
    } catch (const RaisedError& e) {
        return {e.number(), e.description()};
    } catch (const std::bad_alloc&) {
        return {kErrOutOfMemory, u"Out of memory"};
    } catch (const std::exception& e) {
        std::u16string description = u"Internal error";
        if (const std::string_view what = e.what(); !what.empty()) {
            description += u": ";
            description += utf16FromUtf8(what);
        }
        return {kErrInternal, std::move(description)};
    } catch (...) {
        return {kErrInternal, u"Internal error"};
    }
}

void appendCrash(Recorder& r, const Crash& crash) {
    r.resultsText += kCrLf;
    r.resultsText += u"*** CRASH: ";
    r.resultsText += decimal(crash.number);
    r.resultsText += u' ';
    r.resultsText += crash.description;
    r.resultsText += u" ***";
    r.resultsText += kCrLf;
}

void appendTotals(Recorder& r) {
    r.resultsText += kCrLf;
    r.resultsText += kRule;
    r.resultsText += kCrLf;
    r.resultsText += u"TOTAL  pass=";
    r.resultsText += decimal(r.passCount);
    r.resultsText += u"  fail=";
    r.resultsText += decimal(r.failCount);
    r.resultsText += kCrLf;
    r.resultsText += r.failCount == 0 ? u"ALL GREEN" : u"*** FAILURES PRESENT ***";
    r.resultsText += kCrLf;
}

bool asksForQuiet(std::u16string_view arguments) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u'/' && asciiLower(arguments[i + 1]) == u'q') return true;
    }
    return false;
}

std::u16string summaryText(const Recorder& r, std::u16string_view resultsPath) {
    std::u16string text = u"Tarnel tests:  ";
    text += decimal(r.passCount);
    text += u" passed, ";
    text += decimal(r.failCount);
    text += u" failed.";
    text += kCrLf;
    text += kCrLf;
    text += r.failCount == 0 ? u"ALL GREEN" : u"*** FAILURES - see results file ***";
    text += kCrLf;
    text += kCrLf;
    text += resultsPath;
    return text;
}

struct ResultsNotWritten {};

// Writes the results file, then shows the box unless the arguments ask for
// quiet. Throws ResultsNotWritten when the file cannot be replaced, and lets
// whatever the host raises through; `written` tells afterwards how far it got.
void runEnding(Host& host, const Recorder& r, bool& written) {
    written = false;
    std::u16string path = host.executableFolder();
    path += host.pathSeparator();
    path += kResultsFileName;

    std::u16string content = r.resultsText;
    content += kCrLf;
    if (!replaceFile(path, toSystemCodePage(content))) throw ResultsNotWritten();
    written = true;

    if (asksForQuiet(host.commandLineArguments())) return;
    host.messageBox(summaryText(r, path), r.failCount == 0 ? mbIconInformation : mbIconError, kBoxTitle);
}

// The ending run after a crash line was recorded: nothing handles a second
// failure, it only decides the exit code.
int runFinalEnding(Host& host, const Recorder& r) {
    bool written = false;
    try {
        runEnding(host, r, written);
    } catch (...) {
        // No further handling, whether the file or only the box failed.
    }
    return written ? exitFailures : exitResultsNotWritten;
}

}  // namespace

void Recorder::check(std::u16string_view name, bool condition) {
    if (condition) {
        ++passCount;
        resultsText += u"PASS  ";
    } else {
        ++failCount;
        resultsText += u"FAIL  ";
    }
    resultsText += name;
    resultsText += kCrLf;
}

void Recorder::checkEqual(std::u16string_view name, const Variant& got, const Variant& expected) {
    const std::u16string gotText = got.toText();
    const std::u16string expectedText = expected.toText();
    if (gotText == expectedText) {
        ++passCount;
        resultsText += u"PASS  ";
        resultsText += name;
    } else {
        ++failCount;
        resultsText += u"FAIL  ";
        resultsText += name;
        resultsText += u" | exp=[";
        resultsText += expectedText;
        resultsText += u"] got=[";
        resultsText += gotText;
        resultsText += u"]";
    }
    resultsText += kCrLf;
}

std::span<const Group> runOrder() noexcept {
    return kRunOrder;
}

int Main(Host& host, std::span<const Group> groups) {
    // The groups reach the host through tnl::host(); make it the one given here.
    const ScopedHost installed(host);
    // The module state lives for one run: the program calls Main once, tests many times.
    Recorder r;

    std::optional<Crash> crash;
    try {
        for (const Group& group : groups) group.run(r);
        appendTotals(r);
    } catch (...) {
        crash = describeCurrentException();
    }
    if (crash) {
        appendCrash(r, *crash);
        return runFinalEnding(host, r);
    }

    try {
        bool written = false;
        runEnding(host, r, written);
    } catch (const ResultsNotWritten&) {
        crash = Crash{kErrPathFileAccess, u"Path/File access error"};
    } catch (...) {
        crash = describeCurrentException();
    }
    if (crash) {
        appendCrash(r, *crash);
        return runFinalEnding(host, r);
    }
    return r.failCount == 0 ? exitAllPassed : exitFailures;
}

}  // namespace tnl::modTarnelTests
