// The fuzz entries: the loaders and the text conversions driven by arbitrary
// bytes, each checked against properties that hold for every input. Files
// live in a map for the length of one call, so the fuzzer runs at memory speed
// and a saved input replays identically anywhere.
#include "fuzz/FuzzEntries.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "collection/Tarnel.h"
#include "platform/CodePage.h"
#include "platform/Decimal.h"
#include "platform/FileSystem.h"
#include "platform/Host.h"
#include "platform/RaisedError.h"
#include "platform/RecordingHost.h"
#include "platform/Unicode.h"
#include "platform/Variant.h"

namespace tnl::fuzz {

namespace {

const std::u16string kDumpIn = u"/mem/in.dmp";
const std::u16string kTextIn = u"/mem/in.txt";
const std::u16string kDumpOut = u"/mem/out.dmp";
const std::u16string kTextOut = u"/mem/out.txt";
constexpr std::u16string_view kBinaryWarning = u"This looks like binary data and not a text file?";
constexpr std::size_t kMaxDumpText = 0xFFFF;
constexpr std::size_t kPumpEvery = 256;

// --- Failing ----------------------------------------------------------------

std::string show(std::u16string_view text) { return '"' + utf8FromUtf16(text) + '"'; }

std::string showValue(const Variant& v) {
    if (v.isNull()) return "Null";
    if (v.isText()) return show(v.asString());
    return utf8FromUtf16(v.typeName());
}

// `what` makes the message only when the property is broken, so that checking
// every item of every input costs no text building.
template <class Message>
void require(bool holds, Message what) {
    if (holds) return;
    if constexpr (std::is_invocable_v<Message>) throw PropertyBroken(what());
    else throw PropertyBroken(what);
}

// --- The sandbox --------------------------------------------------------------

using FileMap = std::map<std::u16string, std::string, std::less<>>;

class MemoryFile final : public WritableFile {
public:
    MemoryFile(FileMap& files, std::u16string path) : files_(files), path_(std::move(path)) {}
    std::size_t write(const char* data, std::size_t size) override {
        files_[path_].append(data, size);
        return size;
    }
    bool flush() override { return true; }
    bool close() override { return true; }

private:
    FileMap& files_;
    std::u16string path_;
};

class MemoryFileSystem final : public FileSystem {
public:
    FileMap files;

    bool isRegularFile(const std::u16string& path) override { return files.contains(path); }
    std::optional<std::string> readAll(const std::u16string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        // A created file exists from then on, empty, as on a disk.
        if (!files.emplace(path, std::string()).second) return nullptr;
        return std::make_unique<MemoryFile>(files, path);
    }
    bool rename(const std::u16string& from, const std::u16string& to) override {
        auto node = files.extract(from);
        if (node.empty()) return false;
        files.erase(to);
        node.key() = to;
        files.insert(std::move(node));
        return true;
    }
    bool remove(const std::u16string& path) override { return files.erase(path) > 0; }
};

// Installs the memory file system and a recording host for one call, and puts
// back whatever was installed before.
class Sandbox {
public:
    Sandbox() : previousFs_(&fileSystem() == &systemFileSystem() ? nullptr : &fileSystem()), hostScope_(host) {
        setFileSystem(&fs);
    }
    ~Sandbox() { setFileSystem(previousFs_); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    MemoryFileSystem fs;
    RecordingHost host;

private:
    FileSystem* previousFs_;
    ScopedHost hostScope_;
};

class CodePageScope {
public:
    explicit CodePageScope(std::uint32_t codePage) : previous_(systemCodePage()) { setSystemCodePage(codePage); }
    ~CodePageScope() { setSystemCodePage(previous_); }
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

private:
    std::uint32_t previous_;
};

// --- Looking at an instance ---------------------------------------------------------

struct Entry {
    std::u16string key;  // "" for a keyless item
    Variant value;
};

void requireSound(const Tarnel& t, std::int32_t returned, std::string_view call) {
    require(returned == t.Count(), [&] {
        return std::string(call) + " returned " + std::to_string(returned) + ", Count is " + std::to_string(t.Count());
    });
    std::string why;
    require(t.BaseCollection()->verify(&why),
            [&] { return std::string(call) + " left a broken base collection: " + why; });
}

std::vector<Entry> entries(const Tarnel& t) {
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<Entry> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) out.push_back(Entry{keys[i], values[i]});
    return out;
}

void requireSameEntries(const std::vector<Entry>& got, const std::vector<Entry>& want, std::string_view what) {
    require(got.size() == want.size(), [&] {
        return std::string(what) + ": " + std::to_string(got.size()) + " items, expected " + std::to_string(want.size());
    });
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto at = [&] { return std::string(what) + ", item " + std::to_string(i + 1); };
        require(got[i].key == want[i].key,
                [&] { return at() + ": key " + show(got[i].key) + ", expected " + show(want[i].key); });
        require(identical(got[i].value, want[i].value),
                [&] { return at() + ": value " + showValue(got[i].value) + ", expected " + showValue(want[i].value); });
    }
}

// An instance holding the keys a dump is most likely to repeat (those of the
// seeds), so that loading with Append has to find free keys.
void fillWithHeldItems(Tarnel& t) {
    t.Add(Variant(u"held"), u"ka");
    t.Add(Variant(u"keyless"));
    t.Add(Variant(std::int32_t{7}), u"kb");
    t.Add(Variant::null(), u"a");
}

bool isDecimalDigits(std::u16string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// `key` without a trailing "_" + digits, when it has one.
std::u16string_view withoutCounter(std::u16string_view key) {
    const std::size_t at = key.rfind(u'_');
    if (at == std::u16string_view::npos || !isDecimalDigits(key.substr(at + 1))) return key;
    return key.substr(0, at);
}

bool isKeyOrCounted(std::u16string_view candidate, std::u16string_view base) {
    return candidate == base || (candidate.size() > base.size() + 1 && candidate.starts_with(base) &&
                                 candidate[base.size()] == u'_' && isDecimalDigits(candidate.substr(base.size() + 1)));
}

// Both keys came from one record key R, each as R or R + "_" + a counter.
bool fromSameRecordKey(std::u16string_view appended, std::u16string_view fresh) {
    return isKeyOrCounted(fresh, appended) || isKeyOrCounted(fresh, withoutCounter(appended));
}

// --- Text file lines, as the format defines them ------------------------------------

std::vector<std::u16string> crLfLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    if (text.empty()) return lines;
    std::u16string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            lines.push_back(std::move(line));
            line.clear();
            ++i;
        } else {
            line += text[i];
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

Variant trimmedText(const Variant& v) {
    return v.isNull() ? v : Variant(std::u16string(trimSpaces(v.asString())));
}

// The value as the text file holds it: CR LF inside becomes backslash n.
std::u16string savedLine(const std::u16string& text) {
    std::u16string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            line += u"\\n";
            ++i;
        } else {
            line += text[i];
        }
    }
    return line;
}

std::string dumpOf(Bytes input) { return std::string(input.begin(), input.end()); }

// --- Number text -----------------------------------------------------------------------

struct Reading {
    std::optional<double> value;
    std::int32_t error = 0;
};

template <class F>
Reading attempt(F convert, const char* what, std::u16string_view text) {
    Reading r;
    try {
        r.value = static_cast<double>(convert());
    } catch (const RaisedError& e) {
        r.error = e.number();
        require(r.error == errOverflow || r.error == errTypeMismatch, [&] {
            return std::string(what) + " of " + show(text) + " raised error " + std::to_string(r.error) +
                   ", expected 6 or 13";
        });
    }
    return r;
}

bool fitsLong(double r) { return r >= -2147483648.0 && r <= 2147483647.0; }

// The text form of a number must read back as (nearly) the same number:
// `relative` is what the digits the form keeps can lose.
void requireReadsBack(const Variant& number, double exact, double relative, const char* what) {
    const std::u16string text = number.toText();
    double back = 0;
    try {
        back = Variant(text).toDouble();
    } catch (const RaisedError& e) {
        // The largest Doubles print as "1.79769313486232E+308", beyond the
        // largest Double, and so cannot be read back.
        if (e.number() == errOverflow && std::fabs(exact) > 1.79769313486231e308) return;
        throw PropertyBroken(std::string(what) + " text " + show(text) +
                             " does not read back: " + utf8FromUtf16(e.description()));
    }
    require(back == exact || std::fabs(back - exact) <= relative * std::fabs(exact), [&] {
        return std::string(what) + " text " + show(text) + " reads back as " + std::to_string(back);
    });
}

void checkNumberForms(double x) {
    requireReadsBack(Variant(x), x, 6e-15, "Double");
    if (std::fabs(x) <= static_cast<double>(std::numeric_limits<float>::max())) {
        const float f = static_cast<float>(x);
        requireReadsBack(Variant(f), static_cast<double>(f), 6e-7, "Single");
    }
    // Whole units of the 96-bit mantissa hold every digit the double prints.
    if (std::fabs(x) >= 1) {
        if (const std::optional<Decimal> d = Decimal::fromDouble(x)) {
            require(d->toDouble() == x, [&] { return "Decimal from " + std::to_string(x) + " does not convert back"; });
            requireReadsBack(Variant(*d), x, 0, "Decimal");
        }
    }
    // Below 2^53 ten-thousandths both readings are one correctly rounded division.
    const double scaled = std::nearbyint(x * 10000.0);
    if (std::fabs(scaled) <= 9007199254740992.0) {
        const Variant c = Variant::currency(static_cast<std::int64_t>(scaled));
        requireReadsBack(c, c.toDouble(), 0, "Currency");
    }
    try {
        (void)Variant::date(x).toText();
    } catch (const RaisedError&) {
        // Dates outside years 100 to 9999 have no text form.
    }
}

}  // namespace

// --- Entries ---------------------------------------------------------------------------

void dumpLoad(Bytes input) {
    Sandbox box;
    const std::string bytes = dumpOf(input);
    box.fs.files[kDumpIn] = bytes;

    Tarnel fresh;
    requireSound(fresh, fresh.fromDumpFile(kDumpIn), "fromDumpFile");
    const std::vector<Entry> loaded = entries(fresh);
    for (const Entry& e : loaded)
        require(e.value.isText() || e.value.isNull(), [&] { return "fromDumpFile loaded a " + showValue(e.value); });

    Tarnel held;
    fillWithHeldItems(held);
    const std::vector<Entry> before = entries(held);
    requireSound(held, held.fromDumpFile(kDumpIn, true, true), "fromDumpFile with Append");
    const std::vector<Entry> after = entries(held);
    // All or nothing: a dump that loads into a new instance loads whole onto
    // existing items; one that does not leaves them exactly as they were.
    require(after.size() == before.size() + loaded.size(), [&] {
        return "fromDumpFile with Append holds " + std::to_string(after.size()) + " items, expected " +
               std::to_string(before.size()) + " + " + std::to_string(loaded.size());
    });
    requireSameEntries(std::vector<Entry>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size())),
                       before, "items kept by Append");
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const Entry& got = after[before.size() + i];
        const Entry& fromFresh = loaded[i];
        const auto at = [&] { return "appended item " + std::to_string(i + 1); };
        require(identical(got.value, trimmedText(fromFresh.value)), [&] {
            return at() + ": value " + showValue(got.value) + ", expected " + showValue(trimmedText(fromFresh.value));
        });
        require(got.key.empty() == fromFresh.key.empty() && fromSameRecordKey(got.key, fromFresh.key), [&] {
            return at() + ": key " + show(got.key) + " and " + show(fromFresh.key) + " come from different records";
        });
    }

    require(box.host.boxes.empty(), "fromDumpFile showed a message box");
    require(box.fs.files.size() == 1 && box.fs.files[kDumpIn] == bytes, "fromDumpFile changed the files");
}

void textLoad(Bytes input) {
    Sandbox box;
    const std::string bytes = dumpOf(input);
    box.fs.files[kTextIn] = bytes;
    const std::u16string text = fromSystemCodePage(bytes);
    const bool binary = text.find(u'\0') != std::u16string::npos;
    std::vector<Entry> lines;
    if (!binary)
        for (std::u16string& line : crLfLines(text)) lines.push_back(Entry{u"", Variant(std::move(line))});

    Tarnel fresh;
    requireSound(fresh, fresh.fromTextFile(kTextIn), "fromTextFile");
    requireSameEntries(entries(fresh), lines, "fromTextFile");
    if (binary) {
        require(box.host.boxes.size() == 1,
                [&] { return "a binary file showed " + std::to_string(box.host.boxes.size()) + " boxes"; });
        const RecordingHost::Box& shown = box.host.boxes.front();
        require(shown.text == kBinaryWarning && shown.style == mbOk && shown.title.empty(),
                [&] { return "the binary-data warning read " + show(shown.text); });
    } else {
        require(box.host.boxes.empty(), "a text file showed a message box");
        const auto pumps = static_cast<std::int64_t>((lines.size() + kPumpEvery - 1) / kPumpEvery);
        require(box.host.pumpCalls == pumps, [&] {
            return std::to_string(lines.size()) + " lines pumped events " + std::to_string(box.host.pumpCalls) + " times";
        });
    }

    Tarnel held;
    fillWithHeldItems(held);
    std::vector<Entry> want = entries(held);
    const std::int32_t m = held.fromTextFile(kTextIn, true, true);
    if (binary) {
        require(m == 0, [&] { return "fromTextFile with Append returned " + std::to_string(m) + " for a binary file"; });
    } else {
        requireSound(held, m, "fromTextFile with Append");
        for (const Entry& line : lines) want.push_back(Entry{u"", trimmedText(line.value)});
    }
    requireSameEntries(entries(held), want, "fromTextFile with Append and trim");
    require(box.fs.files.size() == 1 && box.fs.files[kTextIn] == bytes, "fromTextFile changed the files");
}

void roundTrip(Bytes input) {
    if (input.empty()) return;
    const bool asText = (input[0] & 1) != 0;
    const CodePageScope codePage((input[0] & 2) != 0 ? kCodePageUtf8 : kCodePageWindows1252);
    Sandbox box;
    const std::u16string& source = asText ? kTextIn : kDumpIn;
    box.fs.files[source] = dumpOf(input.subspan(1));

    Tarnel first;
    const std::int32_t n = asText ? first.fromTextFile(source) : first.fromDumpFile(source);
    requireSound(first, n, "the first load");
    if (n == 0) return;
    const std::vector<Entry> loaded = entries(first);

    bool fitsDump = true;
    bool hasNull = false;
    for (const Entry& e : loaded) {
        hasNull = hasNull || e.value.isNull();
        fitsDump = fitsDump && toSystemCodePage(e.key).size() <= kMaxDumpText &&
                   (e.value.isNull() || toSystemCodePage(e.value.asString()).size() <= kMaxDumpText);
    }

    require(first.toDumpFile(kDumpOut) == fitsDump, fitsDump ? "toDumpFile failed" : "toDumpFile saved too long a text");
    if (fitsDump) {
        Tarnel again;
        requireSound(again, again.fromDumpFile(kDumpOut), "loading the saved dump");
        requireSameEntries(entries(again), loaded, "dump round trip");
        const std::string saved = box.fs.files[kDumpOut];
        require(again.toDumpFile(kDumpOut) && box.fs.files[kDumpOut] == saved,
                "saving the reloaded dump changed its bytes");
    } else {
        require(!box.fs.files.contains(kDumpOut), "a refused dump left a file");
    }

    // A Null has no text form, so the text file refuses it.
    require(first.toTextFile(kTextOut) == !hasNull, hasNull ? "toTextFile saved a Null" : "toTextFile failed");
    if (hasNull) {
        require(!box.fs.files.contains(kTextOut), "a refused text file left a file");
        return;
    }
    std::vector<Entry> want;
    bool holdsZero = false;
    for (const Entry& e : loaded) {
        std::u16string line = savedLine(e.value.asString());
        holdsZero = holdsZero || line.find(u'\0') != std::u16string::npos;
        want.push_back(Entry{u"", Variant(std::move(line))});
    }
    // One empty line is an empty file, which has no lines; a zero character
    // makes the file binary, which loads nothing.
    if (holdsZero || (want.size() == 1 && want.front().value.asString().empty())) want.clear();

    Tarnel again;
    requireSound(again, again.fromTextFile(kTextOut), "loading the saved text file");
    requireSameEntries(entries(again), want, "text round trip");
    require(box.host.boxes.size() == (holdsZero ? 1u : 0u), "the binary-data warning came when it should not, or not");
}

void variantText(Bytes input) {
    if (input.empty()) return;
    const Bytes body = input.subspan(1);
    std::u16string text;
    if ((input[0] & 1) != 0) {
        for (std::size_t i = 0; i + 1 < body.size(); i += 2)
            text += static_cast<char16_t>(body[i] | (body[i + 1] << 8));
    } else {
        text = utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }
    const Variant v(text);
    require(v.toText() == text, "the text form of a text changed it");

    const Reading asLong = attempt([&v] { return v.toLong(); }, "toLong", text);
    const Reading asDouble = attempt([&v] { return v.toDouble(); }, "toDouble", text);
    const auto of = [&] { return " of " + show(text); };
    // Both read the same number from the text; only its size may differ.
    require((asLong.error == errTypeMismatch) == (asDouble.error == errTypeMismatch),
            [&] { return "toLong and toDouble disagree on whether there is a number" + of(); });
    if (asDouble.error == errOverflow)
        require(asLong.error == errOverflow, [&] { return "toLong read a number too large for a Double" + of(); });
    if (!asDouble.value) return;

    const double x = *asDouble.value;
    require(std::isfinite(x), [&] { return "toDouble" + of() + " is not finite"; });
    const double rounded = std::nearbyint(x);  // half to even
    const double below = std::floor(x);
    // Text is rounded on its decimal digits, a Double on its binary value; the
    // two can part only where the Double lies exactly halfway.
    const bool halfway = x - below == 0.5;
    if (asLong.value) {
        const double got = *asLong.value;
        require(got == rounded || (halfway && (got == below || got == below + 1)), [&] {
            return "toLong" + of() + " is " + std::to_string(static_cast<long long>(got)) + ", toDouble rounds to " +
                   std::to_string(rounded);
        });
    } else {
        require(!fitsLong(rounded) || (halfway && (!fitsLong(below) || !fitsLong(below + 1))),
                [&] { return "toLong overflowed" + of() + " though toDouble rounds to " + std::to_string(rounded); });
    }
    checkNumberForms(x);
}

}  // namespace tnl::fuzz
