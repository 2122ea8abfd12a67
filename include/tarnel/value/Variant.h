/// \file
/// Variant: the tagged dynamic value of OLE Automation (VARIANT). It owns text,
/// numbers, dates, currency, decimals, Booleans, error codes and arrays by
/// value, and objects by shared reference: copying a Variant copies text and
/// arrays whole and shares objects. Every operation that depends on the kind
/// of value (copy, compare, convert, text form) dispatches in one place.
///
/// Text forms and conversions follow OLE Automation with the invariant (US
/// English) locale and never depend on the machine's locale. Comparisons are
/// not locale-aware: text compares by UTF-16 code units, letter case counting.
///
/// Depth. A value can nest without bound: arrays of Variants inside arrays,
/// objects holding Variants that hold objects. Releasing and copying such a
/// value take no stack depth in proportion to the nesting: while one value is
/// torn down on a thread, the objects and arrays of Variants its parts let go
/// of are queued and released one after another by the outermost teardown
/// (so an object's destructor may run after the destructor that dropped the
/// last reference returns, though always before that outermost release ends),
/// and copying an array of Variants walks nested arrays with a work list.
/// identical() compares nested arrays the same way. Following default values
/// is bounded instead (see resolveDefaultValue): it runs the objects' code.
///
/// With the standard library: operator<< writes the text form in UTF-8,
/// std::format("{}", v) formats it where the standard library has it, and
/// std::hash<Variant> agrees with isEqual (see each at the end of this file).
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <version>
#if defined(__cpp_lib_format)
#include <format>
#endif

#include <tarnel/export.h>
#include <tarnel/value/Array.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/Object.h>

namespace tnl {

/// VARTYPE codes. An array reports its element type plus Array, joined with |.
enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    Integer = 2,   ///< 16-bit signed
    Long = 3,      ///< 32-bit signed
    Single = 4,    ///< 32-bit float
    Double = 5,    ///< 64-bit float
    Currency = 6,  ///< 64-bit integer scaled by 10000
    Date = 7,      ///< OLE date: days since 1899-12-30, time as the fraction
    String = 8,    ///< UTF-16 text
    Object = 9,    ///< object (IDispatch)
    Error = 10,    ///< 32-bit error code (SCODE)
    Boolean = 11,  ///< 16 bits: -1 true, 0 false
    Variant = 12,  ///< only as the element type of an array of Variants
    Unknown = 13,  ///< object (IUnknown)
    Decimal = 14,  ///< 96-bit scaled decimal
    Byte = 17,     ///< unsigned 8-bit
    Array = 8192,  ///< added to the element type
};

/// An element type joined with VarType::Array, and the parts of such a code.
constexpr VarType operator|(VarType a, VarType b) noexcept {
    return static_cast<VarType>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
/// The bits two codes share: `t & VarType::Array` tells an array.
constexpr VarType operator&(VarType a, VarType b) noexcept {
    return static_cast<VarType>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}
/// The bits `a` lacks: ANDing an array's code with the complement of
/// VarType::Array gives its element type.
constexpr VarType operator~(VarType a) noexcept {
    return static_cast<VarType>(~static_cast<std::uint16_t>(a));
}

/// The name of a type code as Variant::typeName() spells it for a value of
/// that kind ("Long", "Decimal", "Variant"); empty for a code of no kind (15,
/// 16, an array's code).
TARNEL_EXPORT std::u16string_view varTypeName(VarType type) noexcept;
/// The inverse of varTypeName: sets `type` to the code `name` stands for, or
/// returns false (leaving `type` alone) when no code has that name. Names
/// match exactly, letter case included.
TARNEL_EXPORT bool varTypeFromName(std::u16string_view name, VarType& type) noexcept;

/// DISP_E_PARAMNOTFOUND: the error code that marks an omitted optional argument.
inline constexpr std::int32_t kParamNotFound = static_cast<std::int32_t>(0x80020004u);

namespace detail {
template <class C>
concept Character = std::same_as<C, char> || std::same_as<C, wchar_t> || std::same_as<C, char8_t> ||
    std::same_as<C, char16_t> || std::same_as<C, char32_t>;
/// The integer types without a Variant constructor of their own.
template <class I>
concept OtherInteger = std::integral<I> && !Character<I> && !std::same_as<I, bool> && !std::same_as<I, std::int16_t> &&
                       !std::same_as<I, std::int32_t> && !std::same_as<I, std::uint8_t>;
/// Raise 6 naming the integer that does not fit a Long.
[[noreturn]] TARNEL_EXPORT void raiseLongOverflow(std::int64_t found);
[[noreturn]] TARNEL_EXPORT void raiseLongOverflow(std::uint64_t found);
template <class I>
std::int32_t toLongOrRaise(I v) {
    if (!std::in_range<std::int32_t>(v)) {
        if constexpr (std::is_signed_v<I>)
            raiseLongOverflow(static_cast<std::int64_t>(v));
        else
            raiseLongOverflow(static_cast<std::uint64_t>(v));
    }
    return static_cast<std::int32_t>(v);
}

/// Copies an array of Variants; the arrays of Variants nested in it are
/// copied from a work list, one level after another, not by recursion.
/// Nothing is left behind when it raises.
TARNEL_EXPORT std::unique_ptr<Array<Variant>> copyVariantArray(const Array<Variant>& source);
/// Let go of one reference. Inside another teardown on this thread the
/// reference is queued instead, for the outermost teardown to release.
TARNEL_EXPORT void releaseObject(ObjectPtr& object) noexcept;
TARNEL_EXPORT void releaseVariantArray(std::unique_ptr<Array<Variant>>& array) noexcept;

/// Deep-copying box, so that a Variant can hold arrays of Variants by value.
/// Arrays of Variants are copied and released through the helpers above, so
/// that neither recurses once per level of nesting.
template <class T>
class Boxed {
  public:
    explicit Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other) : p_(copyOf(*other.p_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) replace(copyOf(*other.p_));
        return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept {
        if (this != &other) replace(std::move(other.p_));
        return *this;
    }
    ~Boxed() { release(p_); }
    T& get() noexcept { return *p_; }
    const T& get() const noexcept { return *p_; }

  private:
    static constexpr bool kNests = std::is_same_v<T, Array<Variant>>;
    static std::unique_ptr<T> copyOf(const T& value) {
        if constexpr (kNests)
            return copyVariantArray(value);
        else
            return std::make_unique<T>(value);
    }
    static void release(std::unique_ptr<T>& p) noexcept {
        if constexpr (kNests) {
            if (p) releaseVariantArray(p);
        }
    }
    void replace(std::unique_ptr<T> fresh) noexcept {
        std::unique_ptr<T> old = std::exchange(p_, std::move(fresh));
        release(old);
    }

    std::unique_ptr<T> p_;
};
}  // namespace detail

/// A dynamic value of one of the VarType kinds (see the file comment).
///
/// \par Example
/// \snippet Values.cpp variant
class TARNEL_EXPORT Variant {
  public:
    /// Empty.
    Variant() noexcept = default;
    Variant(const Variant&) = default;      ///< copies text and arrays, shares objects
    Variant(Variant&&) noexcept = default;  ///< takes the value over; `other` keeps its kind, its contents moved out
    ~Variant() = default;
    /// Safe when `other` lives inside what this value holds (an element of an
    /// array held here, a value that an object held here keeps): the value is
    /// copied before the old one is let go of, so `v = v.asVariantArray()[1]`
    /// and `for (Variant& v : t) v = ...` with such a value never read freed memory.
    /// Both assignments are out of line: what they compile to, a dispatch on
    /// the kinds of both values, would otherwise be compiled in every file
    /// that includes this header, and a loop of assignments spends its time
    /// in that dispatch, not in the call.
    Variant& operator=(const Variant& other);
    /// As the copy: `other` is moved out before the old value is let go of.
    Variant& operator=(Variant&& other) noexcept;

    /// Implicit on purpose: the literal kinds a caller writes as values.
    Variant(std::int16_t v) noexcept : v_(v) {}                ///< Integer
    Variant(std::int32_t v) noexcept : v_(v) {}                ///< Long
    Variant(float v) noexcept : v_(v) {}                       ///< Single
    Variant(double v) noexcept : v_(v) {}                      ///< Double
    Variant(std::uint8_t v) noexcept : v_(v) {}                ///< Byte
    Variant(const Decimal& v) noexcept : v_(v) {}              ///< Decimal
    Variant(std::u16string v) noexcept : v_(std::move(v)) {}   ///< String
    Variant(std::u16string_view v) : v_(std::u16string(v)) {}  ///< String, copied
    /// String, copied up to the terminating zero.
    Variant(const char16_t* v) : v_(std::u16string(v)) {}
    /// Boolean, stored as VARIANT_BOOL. Constrained so that pointers and other
    /// scalars never turn into a Boolean by accident.
    template <class B>
    requires std::same_as<B, bool> Variant(B v)
    noexcept : v_(BooleanBits{static_cast<std::int16_t>(v ? -1 : 0)}) {}
    /// Object (VT_DISPATCH), shared. A null pointer is the object "Nothing".
    template <class T>
    requires std::derived_from<T, Object> Variant(std::shared_ptr<T> object)
    noexcept : v_(ObjectRef{std::static_pointer_cast<Object>(std::move(object)), VarType::Object}) {}
    /// Array of Variants (type Variant | Array), owned by value.
    Variant(Array<Variant> a) : v_(detail::Boxed<Array<Variant>>(std::move(a))) {}
    /// Array of text (type String | Array), owned by value.
    Variant(Array<std::u16string> a) : v_(detail::Boxed<Array<std::u16string>>(std::move(a))) {}
    /// Array of bytes (type Byte | Array), owned by value.
    Variant(Array<std::uint8_t> a) : v_(detail::Boxed<Array<std::uint8_t>>(std::move(a))) {}

    /// Every other integer type (long, long long, unsigned, std::size_t,
    /// std::int64_t, std::uint16_t, signed char...) makes a Long when the value
    /// fits in 32 signed bits and raises 6 (overflow) otherwise, so the kind
    /// never depends on the value and no value is lost. A value that may not
    /// fit goes through Variant::decimal instead, which holds every 64-bit
    /// integer exactly.
    template <class I>
    requires detail::OtherInteger<I> Variant(I v) : v_(detail::toLongOrRaise(v)) {}

    /// UTF-8 must be converted, never reinterpreted: use fromUtf8.
    Variant(const char*) = delete;
    Variant(std::nullptr_t) = delete;
    /// A character is no number: write std::u16string(1, c) for text, or cast
    /// to an integer type for its code.
    template <class C>
    requires detail::Character<C> Variant(C)
    = delete;

    static Variant null() noexcept;  ///< Null
    /// Currency holding the amount times 10000 (12.5 is 125000).
    static Variant currency(std::int64_t scaledBy10000) noexcept;
    /// Date: days since 1899-12-30, the time of day as the fraction.
    static Variant date(double oleDate) noexcept;
    /// Decimal from any integer (every 64-bit value exactly), or as it is.
    template <class I>
    requires std::integral<I> &&
        (!std::same_as<I, bool>)&&(!detail::Character<I>)&&(sizeof(I) <= sizeof(std::int64_t)) static Variant
        decimal(I value) noexcept {
        if constexpr (std::is_signed_v<I>)
            return Variant(Decimal::fromInt64(value));
        else {
            Decimal d;
            d.lo64 = value;
            return Variant(d);
        }
    }
    static Variant decimal(const Decimal& value) noexcept { return Variant(value); }  ///< as it is
    /// Error holding the 32-bit code `scode`; Missing() is one of these.
    static Variant error(std::int32_t scode) noexcept;
    static Variant unknown(ObjectPtr object) noexcept;   ///< VT_UNKNOWN
    static Variant boolean(std::int16_t bits) noexcept;  ///< raw VARIANT_BOOL bits
    /// String converted from UTF-8; invalid bytes become U+FFFD.
    static Variant fromUtf8(std::string_view text);

    // --- Kind -----------------------------------------------------------
    /// VARTYPE of the value; for an array its element type | VarType::Array.
    VarType type() const noexcept;
    bool isEmpty() const noexcept { return std::holds_alternative<EmptyTag>(v_); }  ///< type Empty
    bool isNull() const noexcept { return std::holds_alternative<NullTag>(v_); }    ///< type Null
    /// An object of either kind (Object or Unknown), "Nothing" included.
    bool isObject() const noexcept { return std::holds_alternative<ObjectRef>(v_); }
    /// Any kind of array.
    bool isArray() const noexcept {
        // Inline, as every write in place asks it: the three array kinds are
        // exactly the values whose type() has the Array bit.
        return std::holds_alternative<detail::Boxed<Array<Variant>>>(v_) ||
               std::holds_alternative<detail::Boxed<Array<std::u16string>>>(v_) ||
               std::holds_alternative<detail::Boxed<Array<std::uint8_t>>>(v_);
    }
    /// Type String.
    bool isText() const noexcept { return std::holds_alternative<std::u16string>(v_); }
    /// Integer, Long, Single, Double, Currency, Date, Boolean, Decimal, Byte.
    bool isNumber() const noexcept;
    bool isMissing() const noexcept;  ///< what Missing() makes: the omitted-argument error

    /// Class name for an object ("Collection", "Tarnel", "Nothing" for a null
    /// object), element type name plus "()" for an array ("Byte()", "String()",
    /// "Variant()"), else the kind's name ("Empty", "Integer", "String", ...).
    std::u16string typeName() const;

    // --- Typed access (raise 13 when the Variant holds another kind) ------
    /// The Integer held; like every as... member it raises 13 for another kind
    /// and converts nothing. A reference returned lasts until the Variant is
    /// assigned or destroyed.
    std::int16_t asInteger() const;
    std::int32_t asLong() const;                   ///< the Long held
    float asSingle() const;                        ///< the Single held
    double asDouble() const;                       ///< the Double held
    std::int64_t asCurrencyScaled() const;         ///< the Currency held, times 10000
    double asDate() const;                         ///< the Date held, as days since 1899-12-30
    const std::u16string& asString() const;        ///< the String held
    std::int16_t asBooleanBits() const;            ///< -1 or 0 as stored
    bool asBoolean() const;                        ///< the Boolean held: true for any nonzero bits
    std::int32_t asErrorCode() const;              ///< the code of an Error
    std::uint8_t asByte() const;                   ///< the Byte held
    const Decimal& asDecimal() const;              ///< the Decimal held
    const ObjectPtr& asObject() const;             ///< the object of either kind; null for "Nothing"
    const Array<Variant>& asVariantArray() const;  ///< the array of Variants held
    /// The array of Variants held, to change in place.
    Array<Variant>& asVariantArray();
    const Array<std::u16string>& asStringArray() const;  ///< the array of text held
    /// The array of text held, to change in place.
    Array<std::u16string>& asStringArray();
    const Array<std::uint8_t>& asByteArray() const;  ///< the array of bytes held
    /// The array of bytes held, to change in place.
    Array<std::uint8_t>& asByteArray();

    /// Whether the array held has bounds. This and the three below read any
    /// kind of array, element by element (raise 13 when not an array, 9 for a
    /// missing bound or an index outside the bounds).
    bool hasArrayBounds() const;
    std::int32_t arrayLowerBound() const;  ///< Array::lowerBound of the array held
    std::int32_t arrayUpperBound() const;  ///< Array::upperBound of the array held
    /// A copy of the element at `index`, as a Variant.
    Variant arrayElement(std::int32_t index) const;

    // --- Conversions -------------------------------------------------------
    /// Text form: Empty gives "", numbers their invariant-locale text,
    /// Booleans "True"/"False", dates "MM/DD/YYYY HH:NN:SS" (date or time part
    /// alone when the other is zero), errors "Error N"; an object gives its
    /// default value's text. Raises 13 for Null, arrays and objects without a
    /// default value.
    std::u16string toText() const;
    /// Whether toText() gives this value's text without raising and without
    /// asking an object: false for Null, arrays, objects and dates outside the
    /// years 100 to 9999, true for every other value. Cheap, allocates nothing.
    bool hasOwnTextForm() const noexcept;
    /// Appends the text form; Null appends nothing (text joined with a value).
    void appendTextTo(std::u16string& out) const;
    /// VT_I4 conversion: rounds half to even, raises 6 on overflow and 13 for
    /// what is no number (Null, objects, arrays, errors, text that is no number).
    std::int32_t toLong() const;
    /// VT_R8 conversion, same failures as toLong() but no overflow.
    double toDouble() const;

    /// Text without leading and trailing spaces; Null stays Null.
    Variant trimmed() const;
    /// Text with A-Z lower-cased; Null stays Null.
    Variant lowerCased() const;

    // --- Comparison ----------------------------------------------------------
    /// Numbers compare by value with each other; Empty counts as 0 against a
    /// number and as "" against text; a number orders before any text; text
    /// compares by UTF-16 code units. Any comparison with Null is unordered (so
    /// equal, less and greater are all false). Raises 13 for arrays, errors and
    /// objects without a default value.
    friend TARNEL_EXPORT std::partial_ordering compare(const Variant& a, const Variant& b);
    /// compare(a, b) == 0; false when either is Null.
    friend bool isEqual(const Variant& a, const Variant& b) { return compare(a, b) == 0; }
    /// compare(a, b) < 0; false when either is Null.
    friend bool isLess(const Variant& a, const Variant& b) { return compare(a, b) < 0; }
    /// compare(a, b) > 0; false when either is Null.
    friend bool isGreater(const Variant& a, const Variant& b) { return compare(a, b) > 0; }

    /// Same kind and same content; objects the same object. Raises nothing of
    /// its own; comparing nested arrays of Variants can run out of memory.
    friend TARNEL_EXPORT bool identical(const Variant& a, const Variant& b);

    /// Exchanges the two values; allocates nothing. Out of line: exchanging
    /// two values of any two kinds is the costliest code std::variant makes,
    /// and every file that includes this header would otherwise compile it.
    void swap(Variant& other) noexcept;

  private:
    struct EmptyTag {};
    struct NullTag {};
    struct CurrencyValue {
        std::int64_t scaled;
    };
    struct DateValue {
        double ole;
    };
    struct ErrorValue {
        std::int32_t scode;
    };
    struct BooleanBits {
        std::int16_t bits;
    };
    /// Lets go of its object through detail::releaseObject, so that a chain
    /// of objects holding each other is released without recursion.
    struct ObjectRef {
        ObjectPtr object;
        VarType kind;  ///< VarType::Object or VarType::Unknown

        ObjectRef(ObjectPtr o, VarType k) noexcept : object(std::move(o)), kind(k) {}
        ObjectRef(const ObjectRef&) noexcept = default;
        ObjectRef(ObjectRef&&) noexcept = default;
        ObjectRef& operator=(const ObjectRef& other) noexcept {
            replace(ObjectPtr(other.object), other.kind);
            return *this;
        }
        ObjectRef& operator=(ObjectRef&& other) noexcept {
            if (this != &other) replace(std::move(other.object), other.kind);
            return *this;
        }
        ~ObjectRef() {
            if (object) detail::releaseObject(object);
        }

      private:
        void replace(ObjectPtr fresh, VarType k) noexcept {
            ObjectPtr old = std::exchange(object, std::move(fresh));
            kind = k;
            if (old) detail::releaseObject(old);
        }
    };
    using Storage = std::variant<EmptyTag, NullTag, std::int16_t, std::int32_t, float, double, CurrencyValue, DateValue,
                                 std::u16string, ObjectRef, ErrorValue, BooleanBits, Decimal, std::uint8_t,
                                 detail::Boxed<Array<Variant>>, detail::Boxed<Array<std::u16string>>,
                                 detail::Boxed<Array<std::uint8_t>>>;

    explicit Variant(Storage v) noexcept : v_(std::move(v)) {}
    /// Whether letting go of this value may free other Variants: those of an
    /// array of Variants, or those an object keeps.
    bool holdsVariants() const noexcept {
        return std::holds_alternative<detail::Boxed<Array<Variant>>>(v_) || std::holds_alternative<ObjectRef>(v_);
    }

    Storage v_;
};

/// An omitted optional argument: type Error holding DISP_E_PARAMNOTFOUND.
TARNEL_EXPORT Variant Missing() noexcept;

// --- Default values ------------------------------------------------------------
/// The most default values followed on one thread at a time: along one chain,
/// and also across conversions and comparisons that an object's defaultValue()
/// itself makes, which is where following them recurses. Each such level costs
/// a few kilobytes of stack under AddressSanitizer, so 64 levels stay far
/// inside a 512 KiB thread stack, and no real value nests anywhere near it.
inline constexpr int kMaxDefaultValueDepth = 64;

/// The value that `v` stands for wherever it is converted or compared: `v`
/// itself unless it is an object with a default value, else that value,
/// followed on while it is again such an object. Returns `v`, or `holder`
/// holding the value reached (which may be an object without a default value).
/// Raises 28 (out of stack space) rather than follow more than
/// kMaxDefaultValueDepth default values, as an object that stands for itself,
/// a cycle of objects or a chain too long would need; what defaultValue()
/// raises passes through. Every path that follows default values goes here.
TARNEL_EXPORT const Variant& resolveDefaultValue(const Variant& v, Variant& holder);

/// a.swap(b), found by argument-dependent lookup.
inline void swap(Variant& a, Variant& b) noexcept {
    a.swap(b);
}

// --- Streams, std::format and hashing ---------------------------------------------
/// Writes the value's text form in UTF-8, what appendTextTo appends: Null
/// writes nothing (as Null joined with text gives the text); arrays and
/// objects without a default value raise 13 before anything is written. The
/// stream's width and fill apply to the whole text, counted in bytes.
TARNEL_EXPORT std::ostream& operator<<(std::ostream& out, const Variant& v);

namespace detail {
/// What operator<< writes, as a string: the formatter's text.
TARNEL_EXPORT std::string utf8TextForm(const Variant& v);
}  // namespace detail

}  // namespace tnl

/// Hashes a Variant so that values that compare equal (isEqual) hash alike:
/// numbers of every kind by their value, so Integer 1, Long 1, Double 1.0,
/// Currency 1, Decimal 1.0, Boolean True and -1 agree, -0.0 with 0; text by its UTF-16
/// code units, letter case counting; Empty, 0 and "" alike, as Empty equals
/// both; an object with a default value as that value. Null compares equal to
/// nothing, itself included, and hashes to one fixed value. What cannot be
/// compared cannot be hashed: arrays, Error values (Missing() among them) and
/// objects without a default value raise 13, as compare does. For an
/// unordered container key with isEqual, mind that Null never finds itself.
template <>
struct std::hash<tnl::Variant> {
    /// The hash of `v` (see above); raises 13 for what cannot be compared.
    TARNEL_EXPORT std::size_t operator()(const tnl::Variant& v) const;
};

#if defined(__cpp_lib_format)
/// std::format("{}", v): the text that operator<< writes, with the standard
/// string format options ("{:>10}", "{:*^9}") applied to it in UTF-8.
template <>
struct std::formatter<tnl::Variant, char> : std::formatter<std::string_view, char> {
    template <class FormatContext>
    auto format(const tnl::Variant& v, FormatContext& context) const {
        const std::string text = tnl::detail::utf8TextForm(v);
        return std::formatter<std::string_view, char>::format(std::string_view(text), context);
    }
};
#endif
