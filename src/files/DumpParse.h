// The dump reader shared by the loader (fromDumpFile) and the public
// record reader (DumpFileReader, which the check runs): the field cursor, the
// value reader and the loader's walk over a whole dump, which either hands
// every record over or names the first fault. Both apply the same rules, so
// the check says "well formed" exactly when the loader accepts.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tarnel/DumpCheck.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>

namespace tnl::detail {

// Key length and type code: the least a dump record can take.
inline constexpr std::size_t kMinDumpRecordBytes = 4;

// A bounds-checked little-endian cursor over a whole dump; every read says
// whether the bytes were there.
class DumpReader {
  public:
    explicit DumpReader(std::string_view bytes, std::size_t at = 0) noexcept : bytes_(bytes), at_(at) {}

    std::size_t remaining() const noexcept { return bytes_.size() - at_; }
    std::size_t offset() const noexcept { return at_; }

    template <std::unsigned_integral U>
    bool get(U& value) noexcept {
        if (remaining() < sizeof(U)) return false;
        U result = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            const auto byte = static_cast<U>(static_cast<std::uint8_t>(bytes_[at_ + i]));
            result = static_cast<U>(result | static_cast<U>(byte << (8 * i)));
        }
        at_ += sizeof(U);
        value = result;
        return true;
    }
    // A 16-bit byte count and that many bytes, left undecoded.
    bool getBytes(std::string_view& out) noexcept {
        std::uint16_t length = 0;
        if (remaining() < sizeof length) return false;
        const std::size_t start = at_;
        (void)get(length);
        if (remaining() < length) {
            at_ = start;
            return false;
        }
        out = bytes_.substr(at_, length);
        at_ += length;
        return true;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// What went wrong and where; `offset` is where the field at fault begins.
struct DumpFaultAt {
    DumpFault kind = DumpFault::none;
    std::size_t offset = 0;
};

// Whether a DECIMAL read from a dump is one a program could have stored: a
// scale of at most 28 and a sign of 0 or 0x80. The loader refuses any other.
inline bool storableDecimal(const Decimal& d) noexcept {
    return d.scale <= Decimal::maxScale && (d.sign == 0 || d.sign == Decimal::negativeSign);
}

// Reads one value (type code and data); nullopt, with the fault, when its data
// runs past the end or the type code or the data is not one the format
// defines. On a fault the reader may have moved. Text is read in `codePage`.
inline std::optional<Variant> readDumpValue(DumpReader& in, DumpFaultAt* fault = nullptr,
                                            std::uint32_t codePage = systemCodePage()) {
    const std::size_t typeAt = in.offset();
    const auto fail = [fault](DumpFault kind, std::size_t at) -> std::optional<Variant> {
        if (fault != nullptr) *fault = {kind, at};
        return std::nullopt;
    };
    std::uint16_t type = 0;
    if (!in.get(type)) return fail(DumpFault::pastEnd, typeAt);
    const std::size_t dataAt = in.offset();
    switch (static_cast<VarType>(type)) {  // any code: those of no enumerator go to default
        case VarType::Empty:
            return Variant();
        case VarType::Null:
            return Variant::null();
        case VarType::Integer: {
            std::uint16_t bits = 0;
            if (!in.get(bits)) break;
            return Variant(static_cast<std::int16_t>(bits));
        }
        case VarType::Long: {
            std::uint32_t bits = 0;
            if (!in.get(bits)) break;
            return Variant(static_cast<std::int32_t>(bits));
        }
        case VarType::Single: {
            std::uint32_t bits = 0;
            if (!in.get(bits)) break;
            return Variant(std::bit_cast<float>(bits));
        }
        case VarType::Double: {
            std::uint64_t bits = 0;
            if (!in.get(bits)) break;
            return Variant(std::bit_cast<double>(bits));
        }
        case VarType::Currency: {
            std::uint64_t bits = 0;
            if (!in.get(bits)) break;
            return Variant::currency(static_cast<std::int64_t>(bits));
        }
        case VarType::Date: {
            std::uint64_t bits = 0;
            if (!in.get(bits)) break;
            return Variant::date(std::bit_cast<double>(bits));
        }
        case VarType::String: {
            std::string_view bytes;
            if (!in.getBytes(bytes)) break;
            // Made in place: a short text is copied at each move of its value.
            return std::optional<Variant>(std::in_place, fromCodePage(codePage, bytes));
        }
        case VarType::Error: {
            std::uint32_t bits = 0;
            if (!in.get(bits)) break;
            return Variant::error(static_cast<std::int32_t>(bits));
        }
        case VarType::Boolean: {
            std::uint16_t bits = 0;
            if (!in.get(bits)) break;
            return Variant::boolean(static_cast<std::int16_t>(bits));
        }
        case VarType::Decimal: {
            std::uint16_t reserved = 0;
            Decimal d;
            if (!in.get(reserved) || !in.get(d.scale) || !in.get(d.sign) || !in.get(d.hi32) || !in.get(d.lo64)) break;
            if (!storableDecimal(d)) return fail(DumpFault::badDecimal, dataAt);
            return Variant(d);
        }
        case VarType::Byte: {
            std::uint8_t byte = 0;
            if (!in.get(byte)) break;
            return Variant(byte);
        }
        default:
            return fail(DumpFault::unknownType, typeAt);
    }
    return fail(DumpFault::pastEnd, dataAt);
}

// Turns a record's value into the form it loads as: text stays as it is and
// Null stays Null; any other value becomes its text form, which raises for a
// value that has none (a Date outside the years 100 to 9999, or one that is
// not finite), leaving the value as it was.
inline void makeLoadedForm(Variant& value) {
    if (!value.isNull() && !value.isText()) value = Variant(value.toText());
}

// Whether a value that is no object, once written as a record, reads back
// and goes through makeLoadedForm without a fault: the checks of readDumpValue and
// makeLoadedForm asked of the value itself, which the record holds bit for bit.
inline bool loadsBack(const Variant& value) noexcept {
    if (value.isNull() || value.isText()) return true;
    if (value.type() == VarType::Decimal && !storableDecimal(value.asDecimal())) return false;
    return value.hasOwnTextForm();
}

// One record as the walk hands it over: the key's bytes (empty for a keyless
// item), the type code as stored and the value in the form it loads as.
struct LoadedRecord {
    std::string_view keyBytes;
    std::uint16_t type = 0;
    Variant& value;  ///< the walk's own, for the callback to move out
};

// Where a walk stopped: nothing (well formed) or the first fault, with the
// 1-based number of the record it lies in (0: the record count itself; one
// past the last record: bytes after it).
struct DumpWalkFault {
    DumpFaultAt fault;
    std::int64_t record = 0;
};

// Walks a whole dump: onCount(count) once the count is known to fit the
// bytes, then onRecord(LoadedRecord&&) for each record in order. Returns the first
// fault, or nullopt when the dump is well formed (then count is set). Texts
// are read in `codePage`; keys are handed over as bytes.
template <typename OnCount, typename OnRecord>
std::optional<DumpWalkFault> walkDump(std::string_view bytes, OnCount&& onCount, OnRecord&& onRecord,
                                      std::uint32_t codePage = systemCodePage()) {
    DumpReader in(bytes);
    std::uint32_t lastIndexBits = 0;
    if (!in.get(lastIndexBits)) return DumpWalkFault{{DumpFault::shortFile, 0}, 0};
    const std::int64_t count = static_cast<std::int64_t>(static_cast<std::int32_t>(lastIndexBits)) + 1;
    // Checked before anything is allocated from the count.
    if (count < 0 || static_cast<std::uint64_t>(count) > in.remaining() / kMinDumpRecordBytes)
        return DumpWalkFault{{DumpFault::badCount, 0}, 0};
    onCount(count);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t keyAt = in.offset();
        std::string_view keyBytes;
        if (!in.getBytes(keyBytes)) return DumpWalkFault{{DumpFault::pastEnd, keyAt}, i + 1};
        const std::size_t typeAt = in.offset();
        DumpFaultAt fault;
        std::optional<Variant> value = readDumpValue(in, &fault, codePage);
        if (!value) return DumpWalkFault{fault, i + 1};
        // The value is turned into its loaded form where it was read, and
        // handed over there: a load moves each value as few times as it can.
        LoadedRecord record{keyBytes, static_cast<std::uint16_t>(value->type()), *value};
        try {
            makeLoadedForm(record.value);
        } catch (const RaisedError&) {
            return DumpWalkFault{{DumpFault::noTextForm, typeAt}, i + 1};
        }
        onRecord(std::move(record));
    }
    if (in.remaining() != 0) return DumpWalkFault{{DumpFault::trailingBytes, in.offset()}, count + 1};
    return std::nullopt;
}

// Fills in the message of a result whose fault, offset and record are set,
// reading the bytes at fault for the figures it quotes.
void describeDumpFault(DumpCheckResult& result, std::string_view bytes);

}  // namespace tnl::detail
