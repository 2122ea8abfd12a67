// Tarnel's files: the text file of values (one line per value, CR LF between
// lines, an optional framed header) and the binary dump of key and value
// records, plus the three file helpers they share. Every write goes through
// replaceFile, so a failed save leaves the old file as it was, and a dump is
// saved only when every record would load back. Loading is all or nothing:
// the whole file is read and checked before the collection changes, and a
// failure while adding puts the collection back as it was. Each save and load
// names its file and its steps in the thread's FileFailure record as it goes,
// and clears it at the end when all went well. Text is converted in the code
// page the call resolves once, at its start.
#include <algorithm>
#include <bit>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/RaisedError.h>
#include "host/FileFailureNote.h"

#include "collection/KeyIndex.h"
#include "collection/StoredKey.h"
#include "files/DumpParse.h"
#include "host/EventPump.h"
#include "tarnel/TarnelState.h"
#include "value/IntegerText.h"

namespace tnl {

using detail::KeyIndex;

namespace {

constexpr std::size_t kMaxDumpText = 0xFFFF;  // a 16-bit length prefix
constexpr std::size_t kHeaderRuleWidth = 100;

constexpr std::u16string_view kCrLf = u"\r\n";

std::u16string unsavableObjectText(const Variant& v) {
    return u"[ invalid can not save " + v.typeName() + u" object ]";
}

// Calls `use` with each line of the system code page bytes `bytes`, split at
// every CR LF pair; a lone CR or LF stays in its line. No bytes have no
// lines, bytes ending in CR LF have a last, empty line. Splitting the bytes is
// splitting the text: CR and LF are single bytes in every code page the
// library reads, never part of another character.
template <class UseFn>
void forEachLine(std::string_view bytes, UseFn use) {
    if (bytes.empty()) return;
    constexpr std::string_view crLf = "\r\n";
    std::size_t from = 0;
    for (std::size_t at = bytes.find(crLf); at != std::string_view::npos; at = bytes.find(crLf, from)) {
        use(bytes.substr(from, at - from));
        from = at + crLf.size();
    }
    use(bytes.substr(from));
}

// The header as the file holds it: after a blank line, the header, a rule
// of dashes and a blank line; an empty header frames as nothing.
std::u16string framedHeader(std::u16string_view header) {
    std::u16string framed;
    if (header.empty()) return framed;
    framed.reserve(header.size() + kHeaderRuleWidth + 4 * kCrLf.size());
    framed += kCrLf;
    framed += header;
    framed += kCrLf;
    framed.append(kHeaderRuleWidth, u'-');
    framed += kCrLf;
    framed += kCrLf;
    return framed;
}

using Step = FileFailure::Step;

// Whether ASCII text reads as the same bytes in `cp`, so that it can be
// converted unit by unit.
bool codePageKeepsAscii(std::uint32_t cp) noexcept {
    return cp == kCodePageWindows1252 || cp == kCodePageUtf8;
}

// The code page a call converts with: the call's, else the instance's, else
// the process's. Nullopt, recorded as a failure to encode, for one this
// system cannot convert.
std::optional<std::uint32_t> resolveCodePage(std::int32_t call, std::int32_t instance) {
    const std::int32_t chosen = call != 0 ? call : instance;
    if (chosen == 0) return systemCodePage();
    if (chosen > 0 && isConvertibleCodePage(static_cast<std::uint32_t>(chosen))) {
        return static_cast<std::uint32_t>(chosen);
    }
    detail::failFileStep(
        Step::encode, u"code page " + detail::decimalText(chosen) + u" is not one this system converts (1252, 65001)");
    return std::nullopt;
}

// Records a save that refusal of lossy text stops; false, for the caller to return.
bool refuseLossySave(std::size_t replaced, std::uint32_t cp) {
    detail::failFileStep(Step::encode, u"would replace " + detail::decimalText(replaced) +
                                           (replaced == 1 ? u" character" : u" characters") + u" that code page " +
                                           detail::decimalText(cp) + u" cannot hold");
    return false;
}

// Records a save or load stopped by a failure of the library's own; false.
bool failWith(Step step, std::u16string_view reason) {
    detail::failFileStep(step, reason);
    return false;
}

constexpr std::u16string_view kEmptyInstance = u"the instance is empty: there is nothing to save";

// Whether every byte is below 0x80.
bool isAscii(std::string_view bytes) noexcept {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// --- Save buffer -------------------------------------------------------------

// The bytes of a save, written in place at the end of one buffer that is
// never zero-filled and grows by doubling: each byte is written once, and
// memory reserved past what a save reaches is never touched. Text goes in
// through one scratch string that the buffer keeps, so a save makes no
// string per item.
class SaveBuffer {
  public:
    explicit SaveBuffer(std::size_t expected) { reserveMore(std::max<std::size_t>(expected, 64)); }
    // Room for `n` more bytes at the end; advance() then claims what was written.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) reserveMore(n);
        return data_.get() + size_;
    }
    void advance(std::size_t n) noexcept { size_ += n; }
    void append(std::string_view bytes) {
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // The text in code page `cp`: ASCII byte for byte where the code page
    // keeps it, else through the converter.
    void appendText(std::uint32_t cp, std::u16string_view text) {
        if (codePageKeepsAscii(cp)) {
            char* at = room(text.size());
            std::size_t i = 0;
            for (; i < text.size() && text[i] < 0x80; ++i) at[i] = static_cast<char>(text[i]);
            size_ += i;
            if (i == text.size()) return;
            text.remove_prefix(i);
        }
        scratch_.clear();
        appendCodePage(scratch_, cp, text);
        append(scratch_);
    }
    template <std::integral T>
    void appendDecimal(T n) {
        char* at = room(std::numeric_limits<T>::digits10 + 2);
        size_ += static_cast<std::size_t>(std::to_chars(at, at + std::numeric_limits<T>::digits10 + 2, n).ptr - at);
    }
    std::size_t size() const noexcept { return size_; }
    char* at(std::size_t offset) noexcept { return data_.get() + offset; }
    // Takes back the bytes from `size` on.
    void truncate(std::size_t size) noexcept { size_ = std::min(size_, size); }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

  private:
    void reserveMore(std::size_t n) {
        const std::size_t capacity = std::max(size_ + n, capacity_ * 2);
        auto fresh = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
        data_ = std::move(fresh);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::string scratch_;
};

// --- Text file encoding --------------------------------------------------------

// The bytes of a text file, made as its pieces come. Windows-1252 and UTF-8
// convert character by character, so each piece goes into the bytes at once;
// any other code page's converter is given the whole text at the end, since
// it need not convert pieces as it converts the whole.
class TextFileWriter {
  public:
    TextFileWriter(std::size_t expectedUnits, std::uint32_t codePage)
        : codePage_(codePage), direct_(codePageKeepsAscii(codePage)), bytes_(direct_ ? expectedUnits : 0) {
        if (!direct_) wide_.reserve(expectedUnits);
    }
    void append(std::u16string_view text) {
        if (direct_)
            bytes_.appendText(codePage_, text);
        else
            wide_ += text;
    }
    // ASCII, the same bytes in both code pages written directly.
    void appendAscii(std::string_view ascii) {
        if (direct_)
            bytes_.append(ascii);
        else
            wide_.append(ascii.begin(), ascii.end());
    }
    template <std::integral T>
    void appendDecimal(T n) {
        if (direct_)
            bytes_.appendDecimal(n);
        else
            appendAscii(detail::DecimalDigits(n).view());
    }
    // The value's text form, for the writer to split; valid until the next call.
    std::u16string_view textOf(const Variant& v) {
        if (v.isText()) return v.asString();
        valueText_.clear();
        v.appendTextTo(valueText_);
        return valueText_;
    }
    // The file's bytes, valid while the writer lives.
    std::string_view bytes() {
        if (direct_) return bytes_.view();
        converted_ = toCodePage(codePage_, wide_);
        return converted_;
    }

  private:
    std::uint32_t codePage_;
    bool direct_;
    SaveBuffer bytes_;
    std::u16string wide_;
    std::u16string valueText_;
    std::string converted_;
};

// Appends the text-file line of `v`: its text form with each CR LF as "\\n",
// since CR LF inside a value would split it on reading, or the stand-in text
// of an object. False for a value without a text form (Null, an array).
// Whole numbers are written as their digits, the text toText gives them.
bool appendTextFileLine(TextFileWriter& out, const Variant& v) {
    if (v.isObject()) {
        out.append(unsavableObjectText(v));
        return true;
    }
    switch (v.type()) {
        case VarType::Integer:
            out.appendDecimal(v.asInteger());
            return true;
        case VarType::Long:
            out.appendDecimal(v.asLong());
            return true;
        case VarType::Byte:
            out.appendDecimal(v.asByte());
            return true;
        default:
            break;
    }
    if (v.isNull() || v.isArray()) return false;
    const std::u16string_view text = out.textOf(v);
    std::size_t from = 0;
    for (std::size_t at = text.find(kCrLf); at != std::u16string_view::npos; at = text.find(kCrLf, from)) {
        out.append(text.substr(from, at - from));
        out.appendAscii("\\n");
        from = at + kCrLf.size();
    }
    out.append(text.substr(from));
    return true;
}

// --- Dump encoding -----------------------------------------------------------

// Appends little-endian fields whatever the machine's byte order.
class DumpWriter {
  public:
    DumpWriter(std::uint32_t codePage, std::size_t expected) : codePage_(codePage), bytes_(expected) {}
    template <std::unsigned_integral U>
    void put(U value) {
        char* at = bytes_.room(sizeof(U));
        for (std::size_t i = 0; i < sizeof(U); ++i) at[i] = static_cast<char>(value >> (8 * i));
        bytes_.advance(sizeof(U));
    }
    // A 16-bit byte count and the bytes; false, writing nothing, when the
    // text does not fit.
    bool putText(std::u16string_view text) {
        const std::size_t start = bytes_.size();
        put(std::uint16_t{0});  // the count, once the bytes are known to fit
        bytes_.appendText(codePage_, text);
        return patchCount(start);
    }
    // The key of a stored key in encoded form ("key:" and upper-case hex),
    // its units decoded straight into the buffer where all are ASCII and the
    // code page keeps ASCII, else through one scratch text; false, writing
    // nothing, when the key does not fit. A stored key that is not in the
    // encoded form is decoded by `decode`.
    template <class Decode>
    bool putStoredKey(std::u16string_view stored, Decode decode) {
        // Longer than this is either no encoded form or more units than fit.
        const bool mayFit = stored.size() <= detail::storedKeyLength(kMaxDumpText);
        if (mayFit && codePageKeepsAscii(codePage_) && stored.size() >= detail::kStoredKeyPrefix.size()) {
            const std::size_t start = bytes_.size();
            char* at = bytes_.room(sizeof(std::uint16_t) +
                                   (stored.size() - detail::kStoredKeyPrefix.size()) / detail::kStoredKeyGroup) +
                       sizeof(std::uint16_t);
            char* const first = at;
            const bool ascii = detail::forEachStoredKeyUnit(stored, [&at](char16_t unit) {
                if (unit >= 0x80) return false;
                *at++ = static_cast<char>(unit);
                return true;
            });
            if (ascii) {
                bytes_.advance(sizeof(std::uint16_t) + static_cast<std::size_t>(at - first));
                return patchCount(start);
            }
        }
        keyText_.clear();
        const bool encoded = detail::forEachStoredKeyUnit(stored, [this](char16_t unit) {
            keyText_.push_back(unit);
            return true;
        });
        if (!encoded) keyText_ = decode(stored);
        return putText(keyText_);
    }
    std::string_view view() const noexcept { return bytes_.view(); }

  private:
    // Writes the byte count of the text after the count field at `start`;
    // false, taking the field and the text back, when it passes 16 bits.
    bool patchCount(std::size_t start) {
        const std::size_t length = bytes_.size() - start - sizeof(std::uint16_t);
        if (length > kMaxDumpText) {
            bytes_.truncate(start);
            return false;
        }
        *bytes_.at(start) = static_cast<char>(length);
        *bytes_.at(start + 1) = static_cast<char>(length >> 8);
        return true;
    }

    std::uint32_t codePage_;
    SaveBuffer bytes_;
    std::u16string keyText_;
};

// Writes one value's type code and data when it loads back; false for what
// the format cannot hold and for what loading would reject, as the loader's
// own checks (detail::loadsBack) say. Only a Date or a Decimal can hold a value
// they reject among the kinds written, so only those ask, and the kind is
// found once per value. An object is saved as a text record, which always loads.
bool putValue(DumpWriter& out, const Variant& v) {
    if (v.isObject()) {
        out.put(static_cast<std::uint16_t>(VarType::String));
        return out.putText(unsavableObjectText(v));
    }
    const VarType type = v.type();
    out.put(static_cast<std::uint16_t>(type));
    switch (type) {
        case VarType::Empty:
        case VarType::Null:
            return true;
        case VarType::Integer:
            out.put(static_cast<std::uint16_t>(v.asInteger()));
            return true;
        case VarType::Long:
            out.put(static_cast<std::uint32_t>(v.asLong()));
            return true;
        case VarType::Single:
            out.put(std::bit_cast<std::uint32_t>(v.asSingle()));
            return true;
        case VarType::Double:
            out.put(std::bit_cast<std::uint64_t>(v.asDouble()));
            return true;
        case VarType::Currency:
            out.put(static_cast<std::uint64_t>(v.asCurrencyScaled()));
            return true;
        case VarType::Date:
            out.put(std::bit_cast<std::uint64_t>(v.asDate()));
            return detail::loadsBack(v);
        case VarType::String:
            return out.putText(v.asString());
        case VarType::Error:
            out.put(static_cast<std::uint32_t>(v.asErrorCode()));
            return true;
        case VarType::Boolean:
            out.put(static_cast<std::uint16_t>(v.asBooleanBits()));
            return true;
        case VarType::Decimal: {
            if (!detail::loadsBack(v)) return false;
            const Decimal& d = v.asDecimal();
            out.put(std::uint16_t{0});  // wReserved: the VARTYPE slot inside a VARIANT
            out.put(d.scale);
            out.put(d.sign);
            out.put(d.hi32);
            out.put(d.lo64);
            return true;
        }
        case VarType::Byte:
            out.put(v.asByte());
            return true;
        default:
            return false;  // arrays
    }
}

// The records as loaded: every key text one after another in `keys`, and per
// record the span of its key (empty for a keyless item) and the value, already
// in the form it is added in (its text, or Null).
// A key whose bytes are ASCII in a code page that keeps ASCII is its bytes,
// widened, and stays a view of the file's bytes, which outlive the records;
// only other keys are converted into `keys` while the file is read.
struct DumpRecords {
    struct Record {
        std::string_view asciiKey;
        std::size_t keyStart = 0;
        std::size_t keyLength = 0;
        Variant value;
    };
    std::u16string keys;
    std::vector<Record> records;
};

// The records of a whole dump, or nullopt when it is malformed: a length that
// runs past the end, a record count that does not match the bytes, an unknown
// type code, or a value without a text form. Values come back as text (Null
// stays Null), trimmed of spaces when asked. The records keep views of `bytes`.
std::optional<DumpRecords> parseDump(std::string_view bytes, bool trimIt, std::uint32_t cp) {
    DumpRecords loaded;
    const bool asciiKept = codePageKeepsAscii(cp);
    const auto fault = detail::walkDump(
        bytes, [&loaded](std::int64_t count) { loaded.records.reserve(static_cast<std::size_t>(count)); },
        [&](detail::LoadedRecord&& r) {
            DumpRecords::Record& record = loaded.records.emplace_back();
            if (asciiKept && isAscii(r.keyBytes)) {
                record.asciiKey = r.keyBytes;
            } else {
                record.keyStart = loaded.keys.size();
                loaded.keys += fromCodePage(cp, r.keyBytes);
                record.keyLength = loaded.keys.size() - record.keyStart;
            }
            if (trimIt)
                record.value = r.value.trimmed();
            else
                record.value = std::move(r.value);
        },
        cp);
    if (fault) return std::nullopt;
    return loaded;
}

}  // namespace

// --- File helpers --------------------------------------------------------------

bool Tarnel::fileExists(const std::u16string& path) {
    if (path.empty() || path.back() == u'\\' || path.back() == u'/') return false;
    return fileSystem().isRegularFile(path);
}

std::string Tarnel::readTextFile(const std::u16string& path) {
    std::optional<std::string> bytes = fileSystem().readUpTo(path, '\0');
    if (!bytes) raisePathFileAccess(u"Tarnel");
    return std::move(*bytes);
}

bool Tarnel::writeFileBytes(const std::u16string& path, const Variant& data) {
    try {
        if (data.type() == (VarType::Byte | VarType::Array)) {
            const std::vector<std::uint8_t>& raw = data.asByteArray().elements();
            return replaceFile(path, std::string(raw.begin(), raw.end()));
        }
        return replaceFile(path, toSystemCodePage(data.toText()));
    } catch (const RaisedError&) {
        return false;
    }
}

// Starts a load: false, recorded, when there is no regular file to read.
static bool beginLoad(const std::u16string& path) {
    detail::beginFileOperation(path, Step::open);
    if (path.empty() || path.back() == u'\\' || path.back() == u'/')
        return failWith(Step::open, u"the path names no file");
    if (fileSystem().isRegularFile(path)) return true;
    return failWith(Step::open, u"there is no regular file at the path");
}

// --- Code pages ------------------------------------------------------------------

void Tarnel::setCodePage(std::int32_t codePage) {
    if (codePage != 0 && (codePage < 0 || !isConvertibleCodePage(static_cast<std::uint32_t>(codePage)))) {
        raiseInvalidArgument(u"Tarnel", u"expected 0 or a code page this system converts (1252, 65001), found " +
                                            detail::decimalText(codePage));
    }
    codePage_ = codePage;
}

std::int64_t Tarnel::charactersReplaced(FileFormat format, std::int32_t codePage) const {
    const std::int32_t chosen = codePage != 0 ? codePage : codePage_;
    std::uint32_t cp = systemCodePage();
    if (chosen != 0) {
        if (chosen < 0 || !isConvertibleCodePage(static_cast<std::uint32_t>(chosen))) {
            raiseInvalidArgument(u"Tarnel", u"expected 0 or a code page this system converts (1252, 65001), found " +
                                                detail::decimalText(chosen));
        }
        cp = static_cast<std::uint32_t>(chosen);
    }
    return static_cast<std::int64_t>(replacedBySave(format, cp));
}

// The same walk as the savers: the chain in place up to the first object,
// whose code could change the collection, and then copies of every item.
std::size_t Tarnel::replacedBySave(FileFormat format, std::uint32_t cp) const {
    std::size_t replaced = 0;
    const auto countValue = [&](const Variant& v) {
        if (v.isObject()) {
            replaced += charactersReplacedIn(cp, unsavableObjectText(v));
        } else if (v.isText()) {
            replaced += charactersReplacedIn(cp, v.asString());
        } else if (format == FileFormat::text && !v.isNull() && !v.isArray()) {
            try {
                replaced += charactersReplacedIn(cp, v.toText());
            } catch (const RaisedError&) {
                // No text form: the save would fail, with nothing to count.
            }
        }
    };
    // A key in the encoded form is read unit by unit into one buffer, not
    // decoded into a string of its own; case folding changes A-Z only, which
    // every code page holds, so the folded units count as the user's.
    std::u16string keyText;
    const auto countStoredKey = [&](std::u16string_view stored) {
        keyText.clear();
        const bool encoded = detail::forEachStoredKeyUnit(stored, [&keyText](char16_t unit) {
            keyText.push_back(unit);
            return true;
        });
        if (!encoded) keyText = decodeKey(stored);
        replaced += charactersReplacedIn(cp, keyText);
    };
    const Node* node = base_->firstInChain();
    for (; node != nullptr && !node->value.isObject(); node = node->nextNode()) {
        if (format == FileFormat::dump) {
            if (const std::optional<std::u16string_view> stored = node->storedKey()) countStoredKey(*stored);
        }
        countValue(node->value);
    }
    if (node == nullptr) return replaced;
    replaced = 0;
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    for (std::int32_t i = 1; i <= n; ++i) {
        if (format == FileFormat::dump) replaced += charactersReplacedIn(cp, keys[i]);
        countValue(values[i]);
    }
    return replaced;
}

// --- Text file -------------------------------------------------------------------

bool Tarnel::toTextFile(const std::u16string& fPath) const {
    std::u16string header;
    return toTextFile(fPath, header, FileOptions{});
}

bool Tarnel::toTextFile(const std::u16string& fPath, std::u16string& header) const {
    return toTextFile(fPath, header, FileOptions{});
}

bool Tarnel::toTextFile(const std::u16string& fPath, const FileOptions& options) const {
    std::u16string header;
    return toTextFile(fPath, header, options);
}

bool Tarnel::toTextFile(const std::u16string& fPath, std::u16string& header, const FileOptions& options) const {
    detail::beginFileOperation(fPath, Step::encode);
    const std::optional<std::uint32_t> cp = resolveCodePage(options.codePage, codePage_);
    if (!cp) return false;
    try {
        detail::enterFileStep(Step::format);
        if (Count() == 0) return failWith(Step::format, kEmptyInstance);
        if (options.refuseLossy) {
            detail::enterFileStep(Step::encode);
            const std::size_t replaced = replacedBySave(FileFormat::text, *cp) + charactersReplacedIn(*cp, header);
            if (replaced != 0) return refuseLossySave(replaced, *cp);
            detail::enterFileStep(Step::format);
        }
        // The header is framed, in a copy, first, and handed back only when
        // every line could be made.
        const std::u16string framed = framedHeader(header);
        std::optional<TextFileWriter> text;
        const auto start = [&] {
            // Room for a short line per item; a save that needs more grows the
            // buffer, and room it never reaches costs no memory.
            text.emplace(framed.size() + static_cast<std::size_t>(Count()) * 12, *cp);
            text->append(framed);
        };
        start();
        constexpr std::u16string_view kNoTextForm = u"an item has no text form (a Null or an array)";
        // The chain is read in place while no value can run code of the
        // caller's: up to the first object, if any, and then the values are
        // taken afresh from their copies, from the first one on.
        const Node* node = base_->firstInChain();
        for (; node != nullptr && !node->value.isObject(); node = node->nextNode()) {
            if (node != base_->firstInChain()) text->appendAscii("\r\n");
            if (!appendTextFileLine(*text, node->value)) return failWith(Step::format, kNoTextForm);
        }
        if (node != nullptr) {
            Array<std::u16string> keys;
            Array<Variant> values;
            if (collectKeysAndValues(keys, values) == 0) return failWith(Step::format, kEmptyInstance);
            start();
            bool first = true;
            for (const Variant& v : values) {
                if (!first) text->appendAscii("\r\n");
                first = false;
                if (!appendTextFileLine(*text, v)) return failWith(Step::format, kNoTextForm);
            }
        }
        if (!header.empty()) header = framed;
        return replaceFile(fPath, text->bytes());
    } catch (const RaisedError& e) {
        return failWith(lastFileFailure().step, e.description());
    }
}

std::int32_t Tarnel::fromTextFile(const std::u16string& fPath, bool Append, bool trim) {
    return fromTextFile(fPath, Append, trim, FileOptions{});
}

std::int32_t Tarnel::fromTextFile(const std::u16string& fPath, bool Append, bool trim, const FileOptions& options) {
    if (!beginLoad(fPath)) return 0;
    const std::optional<std::uint32_t> cp = resolveCodePage(options.codePage, codePage_);
    if (!cp) return Count();
    std::optional<std::string> bytes;
    try {
        // The file is read only up to a zero byte, and each line converted
        // straight from the bytes into its node, so a load holds the file
        // once beside the items it builds.
        detail::enterFileStep(Step::open);
        bytes = fileSystem().readUpTo(fPath, '\0');
    } catch (const RaisedError& e) {
        failWith(lastFileFailure().step, e.description());
        return Count();
    }
    if (!bytes) {
        failWith(Step::read, u"the file could not be read");
        return Count();
    }
    detail::enterFileStep(Step::format);
    if (!bytes->empty() && bytes->back() == '\0') {
        failWith(Step::format, u"the file holds a zero byte: binary data, not a text file");
        host().messageBox(u"This looks like binary data and not a text file?", mbOk, u"");
        return 0;
    }

    // A line that cannot be converted stops the load with the converter's
    // reason; the lines added before it are taken back like any others.
    std::optional<std::u16string> unconverted;
    const bool added = addAllOrNothing(!Append, OnFailure::undoAny, [&](Collection& target) {
        // Both code pages that keep ASCII hold a space only as the byte 0x20,
        // so trimming the bytes is trimming the text.
        const bool trimBytes = trim && codePageKeepsAscii(*cp);
        std::size_t index = 0;
        forEachLine(*bytes, [&](std::string_view line) {
            if (trimBytes) {
                const std::size_t first = line.find_first_not_of(' ');
                line = first == std::string_view::npos ? std::string_view()
                                                       : line.substr(first, line.find_last_not_of(' ') - first + 1);
            }
            // The text is made in place in the value, which is then moved
            // once, into its node: a short line's text is copied each move.
            const auto lineValue = [&]() -> Variant {
                try {
                    return Variant(line.empty() ? std::u16string() : fromCodePage(*cp, line));
                } catch (const RaisedError& e) {
                    unconverted = e.description();
                    throw;
                }
            };
            Variant item = lineValue();
            if (trim && !trimBytes) item = item.trimmed();
            target.appendKeyless(std::move(item));
            // The pump runs after each line whose index is a multiple of
            // detail::kPumpInterval, the first one included.
            if (index++ % detail::kPumpInterval == 0) host().pumpEvents();
        });
    });
    if (added)
        detail::fileOperationSucceeded();
    else if (unconverted)
        failWith(Step::encode, *unconverted);
    else
        failWith(Step::format, u"the lines could not be added to the instance");
    return Count();
}

// --- Dump file -------------------------------------------------------------------

bool Tarnel::toDumpFile(const std::u16string& fPath) const {
    return toDumpFile(fPath, FileOptions{});
}

bool Tarnel::toDumpFile(const std::u16string& fPath, const FileOptions& options) const {
    detail::beginFileOperation(fPath, Step::encode);
    const std::optional<std::uint32_t> cp = resolveCodePage(options.codePage, codePage_);
    if (!cp) return false;
    constexpr std::u16string_view kTooLong = u"a key or a text is longer than the 65,535 bytes a dump record holds";
    constexpr std::u16string_view kNoRecord =
        u"a value the dump cannot hold (an array, or a Date or Decimal that would not load back)";
    try {
        detail::enterFileStep(Step::format);
        const std::int32_t count = Count();
        if (count == 0) return failWith(Step::format, kEmptyInstance);
        if (options.refuseLossy) {
            detail::enterFileStep(Step::encode);
            const std::size_t replaced = replacedBySave(FileFormat::dump, *cp);
            if (replaced != 0) return refuseLossySave(replaced, *cp);
            detail::enterFileStep(Step::format);
        }
        {
            // As toTextFile: the chain read in place up to the first object,
            // keys written straight from their stored form wherever that
            // gives the same bytes.
            DumpWriter out(*cp, 4 + static_cast<std::size_t>(count) * 32);
            out.put(static_cast<std::uint32_t>(count - 1));
            const Node* node = base_->firstInChain();
            for (; node != nullptr && !node->value.isObject(); node = node->nextNode()) {
                const std::optional<std::u16string_view> stored = node->storedKey();
                if (!stored)
                    out.put(std::uint16_t{0});
                else if (!out.putStoredKey(*stored, [this](std::u16string_view s) { return decodeKey(s); }))
                    return failWith(Step::format, kTooLong);
                if (!putValue(out, node->value)) return failWith(Step::format, kNoRecord);
            }
            if (node == nullptr) return replaceFile(fPath, out.view());
        }

        Array<std::u16string> keys;
        Array<Variant> values;
        const std::int32_t n = collectKeysAndValues(keys, values);
        if (n == 0) return failWith(Step::format, kEmptyInstance);

        DumpWriter out(*cp, 4 + static_cast<std::size_t>(n) * 32);
        out.put(static_cast<std::uint32_t>(n - 1));
        for (std::int32_t i = 1; i <= n; ++i) {
            if (!out.putText(keys[i])) return failWith(Step::format, kTooLong);
            if (!putValue(out, values[i])) return failWith(Step::format, kNoRecord);
        }
        return replaceFile(fPath, out.view());
    } catch (const RaisedError& e) {
        return failWith(lastFileFailure().step, e.description());
    }
}

// Records a malformed dump with the dump check's account of its first fault.
static void failMalformedDump(std::string_view bytes) {
    const DumpCheckResult check = checkDumpBytes(bytes);
    failWith(Step::format, utf16FromUtf8(check.ok ? std::string("the records could not be added") : check.message));
}

std::int32_t Tarnel::fromDumpFile(const std::u16string& fPath, bool Append, bool trimIt) {
    return fromDumpFile(fPath, Append, trimIt, FileOptions{});
}

// The whole of a dump file, or nullopt with the failure recorded.
static std::optional<std::string> readDumpBytes(const std::u16string& path) {
    std::optional<std::string> bytes;
    try {
        detail::enterFileStep(Step::open);
        bytes = fileSystem().readAll(path);
    } catch (const RaisedError& e) {
        failWith(Step::read, e.description());
        return std::nullopt;
    }
    if (!bytes) failWith(Step::read, u"the file could not be read");
    return bytes;
}

// fromDumpFile once the file is read: its records go into the instance,
// replacing its items or after them, and the outcome is recorded.
class Tarnel::DumpLoad {
  public:
    DumpLoad(Tarnel& self, bool trimIt, std::uint32_t cp) noexcept : self_(self), trimIt_(trimIt), cp_(cp) {}

    // Replacing: the records go straight into a collection of their own as
    // the walk reads them, which becomes the instance's only once the whole
    // file has been read and checked; a fault or a failure drops it and
    // leaves the instance as it was. No list of records is built.
    void replace(std::string_view bytes) {
        Tarnel loaded;
        loaded.OptionIgnoreKeyCase = self_.OptionIgnoreKeyCase;
        const bool asciiKept = codePageKeepsAscii(cp_);
        std::u16string converted;  // a key that is not ASCII, as text
        try {
            const auto fault = detail::walkDump(
                bytes, [this](std::int64_t count) { coming_ = static_cast<std::size_t>(count); },
                [&](detail::LoadedRecord&& r) {
                    if (trimIt_) r.value = r.value.trimmed();
                    if (asciiKept && isAscii(r.keyBytes))
                        add(loaded, r.keyBytes, {}, std::move(r.value));
                    else
                        add(loaded, {}, converted = fromCodePage(cp_, r.keyBytes), std::move(r.value));
                },
                cp_);
            if (fault) {
                failMalformedDump(bytes);
                return;
            }
        } catch (const RaisedError& e) {
            failWith(Step::format, e.description());
            return;
        }
        // As Clear leaves it, with the key census and the suffix memo stale.
        self_.base_ = std::move(loaded.base_);
        self_.state_->census = detail::KeyCensus{};
        self_.state_->autoIndex = detail::AutoIndexMemo{};
        detail::fileOperationSucceeded();
    }

    // Appending: the whole dump is read and checked first, and its records
    // then go in all or none.
    void append(std::string_view bytes) {
        std::optional<DumpRecords> records;
        try {
            records = parseDump(bytes, trimIt_, cp_);
        } catch (const RaisedError& e) {
            failWith(Step::format, e.description());
            return;
        }
        if (!records) {
            failMalformedDump(bytes);
            return;
        }
        coming_ = records->records.size();
        const bool added = self_.addAllOrNothing(false, OnFailure::undoAny, [this, &records](Collection&) {
            for (DumpRecords::Record& record : records->records) {
                add(self_, record.asciiKey, {records->keys.data() + record.keyStart, record.keyLength},
                    std::move(record.value));
            }
        });
        if (added)
            detail::fileOperationSucceeded();
        else
            failWith(Step::format, u"the records could not be added to the instance");
    }

  private:
    // Adds one record's value to the base collection of `into`, its key given
    // as ASCII bytes or else as text (none: keyless), one record at a time, so
    // that the suffix search sees the keys of the records added before it as
    // well as those already present. Nothing leaves the collection while the
    // records go in, so one memo serves the whole load: a key repeated n times
    // costs O(n log n). The value moves into its node.
    void add(Tarnel& into, std::string_view asciiKey, std::u16string_view key, Variant&& value) {
        Collection& target = *into.base_;
        --coming_;
        if (asciiKey.empty() && key.empty()) {
            target.addAt(std::move(value), std::nullopt);
            return;
        }
        const std::size_t length = detail::storedKeyLength(asciiKey.empty() ? key.size() : asciiKey.size());
        if (stored_.size() < length) stored_.resize(length);
        if (asciiKey.empty())
            detail::encodeStoredKeyInto(stored_.data(), key, into.OptionIgnoreKeyCase);
        else
            detail::encodeStoredKeyAsciiInto(stored_.data(), asciiKey, into.OptionIgnoreKeyCase);
        // A key that is free is its own unique key.
        const bool added = target.addIfAbsent(std::move(value), std::u16string_view(stored_.data(), length));
        // The hash index is built at the first key out of order; from then on
        // it is sized at once for every record still to come, instead of
        // growing by doubling as they go in.
        if (detail::CollectionState& state = detail::CollectionAccess::state(target);
            !indexSized_ && state.keysIndexed()) {
            KeyIndex::reserve(state.keys_, coming_);
            indexSized_ = true;
        }
        if (added) return;
        if (!asciiKey.empty()) key = wide_.assign(asciiKey.begin(), asciiKey.end());
        const std::u16string storedKey = into.encodeKey(detail::firstFreeKey(into, key, &suffixes_));
        target.addAt(std::move(value), std::u16string_view(storedKey));
    }

    Tarnel& self_;
    const bool trimIt_;
    const std::uint32_t cp_;
    detail::SuffixMemo suffixes_;
    std::size_t coming_ = 0;   // the records not added yet
    bool indexSized_ = false;  // whether the hash index was sized for them
    std::u16string stored_;    // the key being added, encoded
    std::u16string wide_;      // an ASCII key widened, for the suffix search
};

std::int32_t Tarnel::fromDumpFile(const std::u16string& fPath, bool Append, bool trimIt, const FileOptions& options) {
    if (!beginLoad(fPath)) return 0;
    const std::optional<std::uint32_t> cp = resolveCodePage(options.codePage, codePage_);
    if (!cp) return Count();
    const std::optional<std::string> bytes = readDumpBytes(fPath);
    if (!bytes) return Count();
    detail::enterFileStep(Step::format);
    DumpLoad load(*this, trimIt, *cp);
    if (Append)
        load.append(*bytes);
    else
        load.replace(*bytes);
    return Count();
}

}  // namespace tnl
