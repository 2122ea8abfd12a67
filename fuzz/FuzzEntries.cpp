// The fuzz entries: the loaders and the text conversions driven by arbitrary
// bytes, each checked against properties that hold for every input. Files
// live in a map for the length of one call, so the fuzzer runs at memory speed
// and a saved input replays identically anywhere.
#include "fuzz/FuzzEntries.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include "tests/support/RecordingHost.h"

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

std::string show(std::u16string_view text) {
    return '"' + utf8FromUtf16(text) + '"';
}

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
    if constexpr (std::is_invocable_v<Message>)
        throw PropertyBroken(what());
    else
        throw PropertyBroken(what);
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
        return std::string(what) + ": " + std::to_string(got.size()) + " items, expected " +
               std::to_string(want.size());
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

Variant trimmedText(const Variant& v) {
    return v.isNull() ? v : Variant(std::u16string(trimSpaces(v.asString())));
}

std::u16string u16Decimal(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// --- The dump format, read the plain way ---------------------------------------------

// A reference reader of the dump: every field in order, the whole file used,
// nothing allocated from the stored count. It gives the items a load must add,
// keys as stored (before uniqueKey) and values as their text (Null as Null),
// or nullopt for a file the loader must refuse.
class ReferenceDump {
  public:
    struct Record {
        std::u16string key;
        Variant value;
    };

    static std::optional<std::vector<Record>> read(std::string_view bytes) {
        ReferenceDump in(bytes);
        std::uint64_t lastIndex = 0;
        if (!in.take(4, lastIndex)) return std::nullopt;
        const std::int64_t count = static_cast<std::int64_t>(static_cast<std::int32_t>(lastIndex)) + 1;
        if (count < 0) return std::nullopt;
        std::vector<Record> records;
        for (std::int64_t i = 0; i < count; ++i) {
            Record r;
            std::optional<Variant> value;
            if (!in.text(r.key) || !(value = in.value())) return std::nullopt;
            try {
                r.value = value->isNull() ? *value : Variant(value->toText());
            } catch (const RaisedError&) {
                return std::nullopt;  // a date beyond year 9999, say: no text form
            }
            records.push_back(std::move(r));
        }
        if (in.at_ != in.bytes_.size()) return std::nullopt;
        return records;
    }

  private:
    explicit ReferenceDump(std::string_view bytes) : bytes_(bytes) {}

    bool take(std::size_t size, std::uint64_t& out) {
        if (bytes_.size() - at_ < size) return false;
        out = 0;
        for (std::size_t i = 0; i < size; ++i)
            out |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += size;
        return true;
    }
    bool text(std::u16string& out) {
        std::uint64_t length = 0;
        if (!take(2, length) || bytes_.size() - at_ < length) return false;
        out = fromSystemCodePage(bytes_.substr(at_, static_cast<std::size_t>(length)));
        at_ += static_cast<std::size_t>(length);
        return true;
    }
    std::optional<Variant> value() {
        std::uint64_t type = 0;
        std::uint64_t bits = 0;
        if (!take(2, type)) return std::nullopt;
        switch (static_cast<VarType>(type)) {  // two bytes: any code, default for the rest
            case VarType::Empty:
                return Variant();
            case VarType::Null:
                return Variant::null();
            case VarType::Integer:
                if (!take(2, bits)) return std::nullopt;
                return Variant(static_cast<std::int16_t>(bits));
            case VarType::Long:
                if (!take(4, bits)) return std::nullopt;
                return Variant(static_cast<std::int32_t>(bits));
            case VarType::Single:
                if (!take(4, bits)) return std::nullopt;
                return Variant(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
            case VarType::Double:
                if (!take(8, bits)) return std::nullopt;
                return Variant(std::bit_cast<double>(bits));
            case VarType::Currency:
                if (!take(8, bits)) return std::nullopt;
                return Variant::currency(static_cast<std::int64_t>(bits));
            case VarType::Date:
                if (!take(8, bits)) return std::nullopt;
                return Variant::date(std::bit_cast<double>(bits));
            case VarType::String: {
                std::u16string t;
                if (!text(t)) return std::nullopt;
                return Variant(std::move(t));
            }
            case VarType::Error:
                if (!take(4, bits)) return std::nullopt;
                return Variant::error(static_cast<std::int32_t>(bits));
            case VarType::Boolean:
                if (!take(2, bits)) return std::nullopt;
                return Variant::boolean(static_cast<std::int16_t>(bits));
            case VarType::Decimal: {
                // wReserved (any value), scale 0..28, sign 0 or 0x80, high 32 and low 64 bits.
                std::uint64_t reserved = 0;
                std::uint64_t scale = 0;
                std::uint64_t sign = 0;
                std::uint64_t hi = 0;
                Decimal d;
                if (!take(2, reserved) || !take(1, scale) || !take(1, sign) || !take(4, hi) || !take(8, d.lo64))
                    return std::nullopt;
                if (scale > Decimal::maxScale || (sign != 0 && sign != Decimal::negativeSign)) return std::nullopt;
                d.scale = static_cast<std::uint8_t>(scale);
                d.sign = static_cast<std::uint8_t>(sign);
                d.hi32 = static_cast<std::uint32_t>(hi);
                return Variant(d);
            }
            case VarType::Byte:
                if (!take(1, bits)) return std::nullopt;
                return Variant(static_cast<std::uint8_t>(bits));
            default:
                return std::nullopt;
        }
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The items a load of `records` adds to an instance whose keys are `taken`:
// each key as uniqueKey gives it (the key, else key + "_" + the first free
// counter from 1), values trimmed of spaces when asked.
std::vector<Entry> expectedLoad(const std::vector<ReferenceDump::Record>& records, std::set<std::u16string> taken,
                                bool trim) {
    std::vector<Entry> out;
    for (const ReferenceDump::Record& r : records) {
        std::u16string key = r.key;
        for (std::uint64_t counter = 1; !key.empty() && taken.contains(key); ++counter)
            key = r.key + u'_' + u16Decimal(counter);
        if (!key.empty()) taken.insert(key);
        out.push_back(Entry{std::move(key), trim ? trimmedText(r.value) : r.value});
    }
    return out;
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

std::string dumpOf(Bytes input) {
    return std::string(input.begin(), input.end());
}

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

bool fitsLong(double r) {
    return r >= -2147483648.0 && r <= 2147483647.0;
}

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
    require(back == exact || std::fabs(back - exact) <= relative * std::fabs(exact),
            [&] { return std::string(what) + " text " + show(text) + " reads back as " + std::to_string(back); });
}

// The shortest text that reads back as x, for messages.
std::string shortest(double x) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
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
        // Dates outside years 100 to 9999 have no text form; the others show a
        // four-digit year, also when the seconds round up into the next day.
        const std::u16string date = Variant::date(x).toText();
        const std::size_t blank = date.find(u' ');
        const std::size_t dateLength = blank == std::u16string::npos ? date.size() : blank;
        require(date.find(u'/') == std::u16string::npos || dateLength == 10,
                [&] { return "the date " + shortest(x) + " shows as " + show(date); });
    } catch (const RaisedError&) {
    }
}

bool isBlankUnit(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A number written with no sign of its own reads as its negative in
// parentheses or with a trailing minus.
void requireNegativeForms(std::u16string_view text, double x) {
    while (!text.empty() && isBlankUnit(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlankUnit(text.back())) text.remove_suffix(1);
    const auto plain = [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; };
    if (text.empty() || !plain(text.front()) || !plain(text.back())) return;
    for (const std::u16string& negative : {u"(" + std::u16string(text) + u")", std::u16string(text) + u"-"}) {
        const Reading r = attempt([&] { return Variant(negative).toDouble(); }, "toDouble", negative);
        require(r.value && *r.value == -x, [&] { return show(negative) + " does not read as " + shortest(-x); });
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
    const std::optional<std::vector<ReferenceDump::Record>> records = ReferenceDump::read(bytes);
    requireSameEntries(entries(fresh), records ? expectedLoad(*records, {}, false) : std::vector<Entry>{},
                       records ? "fromDumpFile of a well-formed dump" : "fromDumpFile of a malformed dump");
    // The check answers without loading, and must agree with the loader and
    // the reference reader on every input.
    const DumpCheckResult check = checkDumpBytes(bytes);
    require(check.ok == records.has_value(), "checkDumpBytes and fromDumpFile disagree");
    require(!check.ok || check.records == fresh.Count(), "checkDumpBytes counted other records than were loaded");
    require(check.ok == check.message.empty(), "checkDumpBytes: a message exactly when the dump is refused");
    require(check.ok || check.offset <= bytes.size(), "checkDumpBytes named a fault past the end");

    Tarnel held;
    fillWithHeldItems(held);
    std::vector<Entry> want = entries(held);
    requireSound(held, held.fromDumpFile(kDumpIn, true, true), "fromDumpFile with Append");
    // All or nothing: a well-formed dump is added whole after the items held,
    // a malformed one leaves them exactly as they were.
    if (records) {
        std::set<std::u16string> taken;
        for (const Entry& e : want)
            if (!e.key.empty()) taken.insert(e.key);
        for (Entry& e : expectedLoad(*records, std::move(taken), true)) want.push_back(std::move(e));
    }
    requireSameEntries(entries(held), want, "fromDumpFile with Append and trimIt");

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
            return std::to_string(lines.size()) + " lines pumped events " + std::to_string(box.host.pumpCalls) +
                   " times";
        });
    }

    Tarnel held;
    fillWithHeldItems(held);
    std::vector<Entry> want = entries(held);
    const std::int32_t m = held.fromTextFile(kTextIn, true, true);
    if (binary) {
        require(m == 0,
                [&] { return "fromTextFile with Append returned " + std::to_string(m) + " for a binary file"; });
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

    require(first.toDumpFile(kDumpOut) == fitsDump,
            fitsDump ? "toDumpFile failed" : "toDumpFile saved too long a text");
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
    requireNegativeForms(text, x);
}

}  // namespace tnl::fuzz
