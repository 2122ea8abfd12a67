// Variant: construction, kind, typed access, identity, comparison, trim and
// lower-case, and element access to the three kinds of array. The storage is
// visited in type() and identical() only; everything else works from the
// VARTYPE through the typed accessors. Text forms and number conversions
// live in VariantText.cpp. Also home of the array error helpers, of Object's
// default value and the one bound on following default values, and of the
// deferred release and work-list copy that keep deep nesting off the stack.
#include <tarnel/value/Variant.h>

#include <bit>
#include <functional>
#include <new>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include "value/IntegerText.h"
#include "value/VariantErrors.h"

namespace tnl {

namespace {

constexpr std::u16string_view kSource = u"Variant";

// The code of an array of `element` as a number to switch on: array codes
// are no enumerators of VarType.
constexpr int arrayCode(VarType element) noexcept {
    return static_cast<int>(VarType::Array | element);
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The kind typeName names: a code of no name reads "Unknown".
std::u16string_view kindName(VarType t) noexcept {
    const std::u16string_view name = varTypeName(t);
    return name.empty() ? u"Unknown" : name;
}

using detail::raiseWrongKind;

// The stored alternative T, or error 13 naming the kind that was expected.
template <class T, class Storage>
const T& held(const Storage& storage, const Variant& self, std::u16string_view expected) {
    if (const T* p = std::get_if<T>(&storage)) return *p;
    raiseWrongKind(expected, self);
}

// A number reduced to the representation in which it compares exactly.
struct Number {
    static constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;
    enum class Kind { Integral, Currency, Decimal, Floating };
    Kind kind = Kind::Integral;
    std::int64_t integral = 0;  // the value, or the currency scaled by 10000
    Decimal decimal{};
    double floating = 0;

    double asDouble() const noexcept {
        switch (kind) {
            case Kind::Integral:
                return static_cast<double>(integral);
            case Kind::Currency:
                // Exact up to 2^53 and then one correctly rounded division;
                // beyond, the decimal's correctly rounded value, so that a
                // Currency and the Decimal it equals stand for the same double.
                if (integral >= -kExactInDouble && integral <= kExactInDouble)
                    return static_cast<double>(integral) / 10000.0;
                return asDecimal().toDouble();
            case Kind::Decimal:
                return decimal.toDouble();
            case Kind::Floating:
                break;
        }
        return floating;
    }
    // Exact for integral and currency values; the caller never asks a Floating.
    Decimal asDecimal() const noexcept {
        if (kind == Kind::Decimal) return decimal;
        Decimal d = Decimal::fromInt64(integral);
        if (kind == Kind::Currency) d.scale = 4;
        return d;
    }
};

Number numberOf(const Variant& v) {
    Number n;
    switch (v.type()) {
        case VarType::Empty:
            break;
        case VarType::Integer:
            n.integral = v.asInteger();
            break;
        case VarType::Long:
            n.integral = v.asLong();
            break;
        case VarType::Byte:
            n.integral = v.asByte();
            break;
        case VarType::Boolean:
            n.integral = v.asBooleanBits();
            break;
        case VarType::Currency:
            n.kind = Number::Kind::Currency;
            n.integral = v.asCurrencyScaled();
            break;
        case VarType::Decimal:
            n.kind = Number::Kind::Decimal;
            n.decimal = v.asDecimal();
            break;
        case VarType::Single:
            n.kind = Number::Kind::Floating;
            n.floating = v.asSingle();
            break;
        case VarType::Double:
            n.kind = Number::Kind::Floating;
            n.floating = v.asDouble();
            break;
        case VarType::Date:
            n.kind = Number::Kind::Floating;
            n.floating = v.asDate();
            break;
        default:
            raiseWrongKind(u"a number", v);
    }
    return n;
}

std::partial_ordering compareNumbers(const Number& a, const Number& b) {
    using K = Number::Kind;
    // Any floating side makes it a comparison of doubles; so does a Decimal
    // against a Single, Double or Date, whose binary value has no exact
    // decimal counterpart worth building.
    if (a.kind == K::Floating || b.kind == K::Floating) return a.asDouble() <=> b.asDouble();
    if (a.kind == K::Decimal || b.kind == K::Decimal) return compareValue(a.asDecimal(), b.asDecimal());
    if (a.kind == K::Currency || b.kind == K::Currency) {
        // An integral value is at most 32 bits wide, so scaling it cannot overflow.
        const std::int64_t x = a.kind == K::Currency ? a.integral : a.integral * 10000;
        const std::int64_t y = b.kind == K::Currency ? b.integral : b.integral * 10000;
        return x <=> y;
    }
    return a.integral <=> b.integral;
}

// Error 13 unless the value takes part in comparisons at all.
void requireComparable(const Variant& v) {
    if (v.isArray() || v.isObject() || v.type() == VarType::Error) raiseWrongKind(u"a value that can be compared", v);
}

bool hasDefault(const Variant& v) {
    return v.type() == VarType::Object && v.asObject() && v.asObject()->hasDefaultValue();
}

// Default values followed on this thread by the resolveDefaultValue calls
// still running, nested ones included.
thread_local constinit int defaultValueDepth = 0;

// One reference that a teardown let go of while another ran on this thread.
struct DeferredRelease {
    ObjectPtr object;
    std::unique_ptr<Array<Variant>> array;
};

// Trivially destructible, so that a Variant released after this thread's
// other thread-local objects are gone still finds it valid.
struct ReleaseQueue {
    bool tearingDown = false;
    std::vector<DeferredRelease>* pending = nullptr;  // made by the first deferral of a teardown
};
thread_local constinit ReleaseQueue releaseQueue{};

// Queues `item` while a teardown runs; otherwise releases it as the outermost
// teardown and then everything its parts queued, one at a time, so the stack
// never holds more than one level of nesting.
template <class Ptr>
void release(Ptr& item, Ptr DeferredRelease::*slot) noexcept {
    ReleaseQueue& queue = releaseQueue;
    if (queue.tearingDown) {
        try {
            if (queue.pending == nullptr) queue.pending = new std::vector<DeferredRelease>();
            queue.pending->emplace_back().*slot = std::move(item);
            return;
        } catch (const std::bad_alloc&) {
            // Release it right here, as plain recursion would: a teardown
            // cannot fail, and the queue only bounds the stack.
        }
        item.reset();
        return;
    }
    queue.tearingDown = true;
    item.reset();
    while (queue.pending != nullptr && !queue.pending->empty()) {
        DeferredRelease next = std::move(queue.pending->back());
        queue.pending->pop_back();
        next.object.reset();
        next.array.reset();
    }
    delete queue.pending;
    queue.pending = nullptr;
    queue.tearingDown = false;
}

// A copy of an array of Variants nested in the one being copied on this
// thread, put off until that copy has finished its current level.
struct CopyJob {
    const Array<Variant>* from;
    Array<Variant>* to;
};
struct CopyQueue {
    bool copying = false;
    std::vector<CopyJob>* pending = nullptr;  // made by the first nested array of a copy
};
thread_local constinit CopyQueue copyQueue{};

// Whether two arrays of Variants are identical, nested arrays compared from
// a work list.
bool identicalArrays(const Array<Variant>& first, const Array<Variant>& second) {
    struct Pair {
        const Array<Variant>* p;
        const Array<Variant>* q;
    };
    std::vector<Pair> work;
    Pair at{&first, &second};
    for (;;) {
        const Array<Variant>& p = *at.p;
        const Array<Variant>& q = *at.q;
        if (p.hasBounds() != q.hasBounds() || p.size() != q.size()) return false;
        if (p.hasBounds() && p.lowerBound() != q.lowerBound()) return false;
        for (std::size_t i = 0; i < p.elements().size(); ++i) {
            const Variant& x = p.elements()[i];
            const Variant& y = q.elements()[i];
            constexpr auto kNested = VarType::Array | VarType::Variant;
            if (x.type() == kNested && y.type() == kNested)
                work.push_back({&x.asVariantArray(), &y.asVariantArray()});
            else if (!identical(x, y))
                return false;
        }
        if (work.empty()) return true;
        at = work.back();
        work.pop_back();
    }
}

}  // namespace

// --- Default values -------------------------------------------------------------

const Variant& resolveDefaultValue(const Variant& v, Variant& holder) {
    if (!hasDefault(v)) return v;
    // The depth this call adds is given back however it ends.
    struct Followed {
        int count = 0;
        ~Followed() { defaultValueDepth -= count; }
    } followed;
    const Variant* current = &v;
    while (hasDefault(*current)) {
        if (defaultValueDepth >= kMaxDefaultValueDepth)
            raiseOutOfStackSpace(kSource, u"expected default values nested at most " +
                                              detail::decimalText(kMaxDefaultValueDepth) +
                                              u" deep, found an object that stands for itself, a cycle of "
                                              u"objects or a deeper chain");
        ++defaultValueDepth;
        ++followed.count;
        // Held here: assigning the holder may drop the last other reference.
        const ObjectPtr object = current->asObject();
        holder = object->defaultValue();
        current = &holder;
    }
    return holder;
}

// --- Deferred release and copying of nested values ----------------------------------

namespace detail {

void releaseObject(ObjectPtr& object) noexcept {
    release(object, &DeferredRelease::object);
}

void releaseVariantArray(std::unique_ptr<Array<Variant>>& array) noexcept {
    release(array, &DeferredRelease::array);
}

std::unique_ptr<Array<Variant>> copyVariantArray(const Array<Variant>& source) {
    CopyQueue& queue = copyQueue;
    if (queue.copying) {
        // Nested in the copy that runs: an empty array now, filled later.
        auto placeholder = std::make_unique<Array<Variant>>();
        if (queue.pending == nullptr) queue.pending = new std::vector<CopyJob>();
        queue.pending->push_back({&source, placeholder.get()});
        return placeholder;
    }
    // Whether it returns or raises, the copy ends here; on raising, the jobs
    // left point into arrays that the unwinding already released.
    struct EndCopy {
        CopyQueue& queue;
        ~EndCopy() {
            delete queue.pending;
            queue.pending = nullptr;
            queue.copying = false;
        }
    } end{queue};
    queue.copying = true;
    auto root = std::make_unique<Array<Variant>>(source);
    while (queue.pending != nullptr && !queue.pending->empty()) {
        const CopyJob job = queue.pending->back();
        queue.pending->pop_back();
        *job.to = *job.from;
    }
    return root;
}

}  // namespace detail

// --- Array errors -------------------------------------------------------------

namespace detail {

void raiseArrayWithoutBounds() {
    raiseSubscriptOutOfRange(u"Array", u"expected an array with bounds, found one without bounds");
}

void raiseArrayIndex(std::int32_t index, std::int32_t lower, std::int32_t upper) {
    raiseSubscriptOutOfRange(u"Array", u"expected an index from " + detail::decimalText(lower) + u" to " +
                                           detail::decimalText(upper) + u", found " + detail::decimalText(index));
}

void raiseArrayBounds(std::int32_t lower, std::int32_t upper) {
    raiseSubscriptOutOfRange(u"Array", u"expected an upper bound of at least " +
                                           detail::decimalText(static_cast<std::int64_t>(lower) - 1) + u", found " +
                                           detail::decimalText(upper));
}

namespace {
[[noreturn]] void raiseLongOverflowText(const std::string& found) {
    raiseOverflow(u"Variant", u"expected an integer from -2147483648 to 2147483647 for a Long, found " +
                                  std::u16string(found.begin(), found.end()));
}
}  // namespace

void raiseLongOverflow(std::int64_t found) {
    raiseLongOverflowText(std::to_string(found));
}
void raiseLongOverflow(std::uint64_t found) {
    raiseLongOverflowText(std::to_string(found));
}

}  // namespace detail

Variant Object::defaultValue() const {
    raiseTypeMismatch(u"Object", u"expected an object with a default value, found " + typeName());
}

// --- Construction ---------------------------------------------------------------

Variant Variant::null() noexcept {
    return Variant(Storage(NullTag{}));
}
Variant Variant::currency(std::int64_t scaledBy10000) noexcept {
    return Variant(Storage(CurrencyValue{scaledBy10000}));
}
Variant Variant::date(double oleDate) noexcept {
    return Variant(Storage(DateValue{oleDate}));
}
Variant Variant::error(std::int32_t scode) noexcept {
    return Variant(Storage(ErrorValue{scode}));
}
Variant Variant::unknown(ObjectPtr object) noexcept {
    return Variant(Storage(ObjectRef{std::move(object), VarType::Unknown}));
}
Variant Variant::boolean(std::int16_t bits) noexcept {
    return Variant(Storage(BooleanBits{bits}));
}
Variant Variant::fromUtf8(std::string_view text) {
    return Variant(utf16FromUtf8(text));
}

Variant Missing() noexcept {
    return Variant::error(kParamNotFound);
}

// --- Kind -----------------------------------------------------------------------

VarType Variant::type() const noexcept {
    if (v_.valueless_by_exception()) return VarType::Empty;
    return std::visit(Overloaded{
                          [](const EmptyTag&) { return VarType::Empty; },
                          [](const NullTag&) { return VarType::Null; },
                          [](std::int16_t) { return VarType::Integer; },
                          [](std::int32_t) { return VarType::Long; },
                          [](float) { return VarType::Single; },
                          [](double) { return VarType::Double; },
                          [](const CurrencyValue&) { return VarType::Currency; },
                          [](const DateValue&) { return VarType::Date; },
                          [](const std::u16string&) { return VarType::String; },
                          [](const ObjectRef& o) { return o.kind; },
                          [](const ErrorValue&) { return VarType::Error; },
                          [](const BooleanBits&) { return VarType::Boolean; },
                          [](const Decimal&) { return VarType::Decimal; },
                          [](std::uint8_t) { return VarType::Byte; },
                          [](const detail::Boxed<Array<Variant>>&) { return VarType::Array | VarType::Variant; },
                          [](const detail::Boxed<Array<std::u16string>>&) { return VarType::Array | VarType::String; },
                          [](const detail::Boxed<Array<std::uint8_t>>&) { return VarType::Array | VarType::Byte; },
                      },
                      v_);
}

Variant& Variant::operator=(const Variant& other) {
    if (holdsVariants()) {
        Variant copy(other);
        v_ = std::move(copy.v_);
    } else {
        v_ = other.v_;
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (holdsVariants()) {
        Variant moved(std::move(other));
        v_ = std::move(moved.v_);
    } else {
        v_ = std::move(other.v_);
    }
    return *this;
}

void Variant::swap(Variant& other) noexcept {
    v_.swap(other.v_);
}

bool Variant::isNumber() const noexcept {
    switch (type()) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        case VarType::Date:
        case VarType::Boolean:
        case VarType::Decimal:
        case VarType::Byte:
            return true;
        default:
            return false;
    }
}

bool Variant::isMissing() const noexcept {
    const ErrorValue* e = std::get_if<ErrorValue>(&v_);
    return e != nullptr && e->scode == kParamNotFound;
}

std::u16string_view varTypeName(VarType t) noexcept {
    switch (t) {
        case VarType::Empty:
            return u"Empty";
        case VarType::Null:
            return u"Null";
        case VarType::Integer:
            return u"Integer";
        case VarType::Long:
            return u"Long";
        case VarType::Single:
            return u"Single";
        case VarType::Double:
            return u"Double";
        case VarType::Currency:
            return u"Currency";
        case VarType::Date:
            return u"Date";
        case VarType::String:
            return u"String";
        case VarType::Object:
            return u"Object";
        case VarType::Error:
            return u"Error";
        case VarType::Boolean:
            return u"Boolean";
        case VarType::Variant:
            return u"Variant";
        case VarType::Unknown:
            return u"Unknown";
        case VarType::Decimal:
            return u"Decimal";
        case VarType::Byte:
            return u"Byte";
        default:
            return {};
    }
}

bool varTypeFromName(std::u16string_view name, VarType& type) noexcept {
    // The named codes run from Empty to Byte.
    for (auto code = static_cast<std::uint16_t>(VarType::Empty); code <= static_cast<std::uint16_t>(VarType::Byte);
         ++code) {
        const auto candidate = static_cast<VarType>(code);
        const std::u16string_view candidateName = varTypeName(candidate);
        if (!candidateName.empty() && candidateName == name) {
            type = candidate;
            return true;
        }
    }
    return false;
}

std::u16string Variant::typeName() const {
    const VarType t = type();
    if ((t & VarType::Array) == VarType::Array) {
        std::u16string name(kindName(t & ~VarType::Array));
        return name + u"()";
    }
    if (isObject()) {
        const ObjectPtr& o = std::get<ObjectRef>(v_).object;
        return o ? o->typeName() : u"Nothing";
    }
    return std::u16string(kindName(t));
}

// --- Typed access -----------------------------------------------------------------

std::int16_t Variant::asInteger() const {
    return held<std::int16_t>(v_, *this, u"Integer");
}
std::int32_t Variant::asLong() const {
    return held<std::int32_t>(v_, *this, u"Long");
}
float Variant::asSingle() const {
    return held<float>(v_, *this, u"Single");
}
double Variant::asDouble() const {
    return held<double>(v_, *this, u"Double");
}
std::int64_t Variant::asCurrencyScaled() const {
    return held<CurrencyValue>(v_, *this, u"Currency").scaled;
}
double Variant::asDate() const {
    return held<DateValue>(v_, *this, u"Date").ole;
}
const std::u16string& Variant::asString() const {
    return held<std::u16string>(v_, *this, u"String");
}
std::int16_t Variant::asBooleanBits() const {
    return held<BooleanBits>(v_, *this, u"Boolean").bits;
}
bool Variant::asBoolean() const {
    return asBooleanBits() != 0;
}
std::int32_t Variant::asErrorCode() const {
    return held<ErrorValue>(v_, *this, u"Error").scode;
}
std::uint8_t Variant::asByte() const {
    return held<std::uint8_t>(v_, *this, u"Byte");
}
const Decimal& Variant::asDecimal() const {
    return held<Decimal>(v_, *this, u"Decimal");
}
const ObjectPtr& Variant::asObject() const {
    return held<ObjectRef>(v_, *this, u"an object").object;
}

const Array<Variant>& Variant::asVariantArray() const {
    return held<detail::Boxed<Array<Variant>>>(v_, *this, u"Variant()").get();
}
Array<Variant>& Variant::asVariantArray() {
    return const_cast<Array<Variant>&>(std::as_const(*this).asVariantArray());
}
const Array<std::u16string>& Variant::asStringArray() const {
    return held<detail::Boxed<Array<std::u16string>>>(v_, *this, u"String()").get();
}
Array<std::u16string>& Variant::asStringArray() {
    return const_cast<Array<std::u16string>&>(std::as_const(*this).asStringArray());
}
const Array<std::uint8_t>& Variant::asByteArray() const {
    return held<detail::Boxed<Array<std::uint8_t>>>(v_, *this, u"Byte()").get();
}
Array<std::uint8_t>& Variant::asByteArray() {
    return const_cast<Array<std::uint8_t>&>(std::as_const(*this).asByteArray());
}

// --- Arrays of any element kind -------------------------------------------------

namespace {

// Calls `use` with the array that `v` holds, whatever its element kind: the
// one dispatch of the members that treat every array alike.
template <class UseFn>
auto onArray(const Variant& v, UseFn use) {
    switch (static_cast<int>(v.type())) {
        case arrayCode(VarType::Variant):
            return use(v.asVariantArray());
        case arrayCode(VarType::String):
            return use(v.asStringArray());
        case arrayCode(VarType::Byte):
            return use(v.asByteArray());
        default:
            raiseWrongKind(u"an array", v);
    }
}

}  // namespace

bool Variant::hasArrayBounds() const {
    return onArray(*this, [](const auto& array) { return array.hasBounds(); });
}

std::int32_t Variant::arrayLowerBound() const {
    return onArray(*this, [](const auto& array) { return array.lowerBound(); });
}

std::int32_t Variant::arrayUpperBound() const {
    return onArray(*this, [](const auto& array) { return array.upperBound(); });
}

Variant Variant::arrayElement(std::int32_t index) const {
    return onArray(*this, [index](const auto& array) { return Variant(array[index]); });
}

// --- Trim and lower-case ----------------------------------------------------------

Variant Variant::trimmed() const {
    if (isNull()) return *this;
    if (isText()) return Variant(std::u16string(trimSpaces(asString())));
    return Variant(std::u16string(trimSpaces(toText())));
}

Variant Variant::lowerCased() const {
    if (isNull()) return *this;
    return Variant(asciiLower(isText() ? asString() : toText()));
}

// --- Comparison ---------------------------------------------------------------------

namespace {

std::partial_ordering compareResolved(const Variant& a, const Variant& b) {
    requireComparable(a);
    requireComparable(b);
    if (a.isNull() || b.isNull()) return std::partial_ordering::unordered;
    if (a.isText() && b.isText()) return a.asString() <=> b.asString();
    // Empty against text is the empty text; against a number or Empty it is 0.
    if (a.isText()) return b.isEmpty() ? a.asString() <=> std::u16string() : std::partial_ordering::greater;
    if (b.isText()) return a.isEmpty() ? std::u16string() <=> b.asString() : std::partial_ordering::less;
    return compareNumbers(numberOf(a), numberOf(b));
}

}  // namespace

std::partial_ordering compare(const Variant& a, const Variant& b) {
    // An object with a default value stands for that value.
    if (hasDefault(a) || hasDefault(b)) {
        Variant heldA;
        Variant heldB;
        const Variant& x = resolveDefaultValue(a, heldA);
        return compareResolved(x, resolveDefaultValue(b, heldB));
    }
    return compareResolved(a, b);
}

// Every number that compares equal to a double compares as that double, so
// a number hashes as the double it stands for (asDouble is correctly rounded
// for every kind, so numbers equal to each other stand for the same double);
// -0.0 as 0.0, which it equals.
namespace {
std::size_t hashNumber(double value) noexcept {
    return std::hash<double>{}(value == 0 ? 0.0 : value);
}
}  // namespace

}  // namespace tnl

std::size_t std::hash<tnl::Variant>::operator()(const tnl::Variant& v) const {
    using namespace tnl;
    Variant holder;
    const Variant& value = resolveDefaultValue(v, holder);
    requireComparable(value);
    // Null equals nothing: any one value serves.
    if (value.isNull()) return 0x6e756c6cU;
    if (value.isText()) return value.asString().empty() ? hashNumber(0) : std::hash<std::u16string>{}(value.asString());
    return hashNumber(numberOf(value).asDouble());  // Empty as 0, which it equals
}

namespace tnl {

bool identical(const Variant& a, const Variant& b) {
    if (a.v_.index() != b.v_.index()) return false;
    if (a.v_.valueless_by_exception()) return true;
    using V = Variant;
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            const T& y = *std::get_if<T>(&b.v_);
            if constexpr (std::is_same_v<T, V::EmptyTag> || std::is_same_v<T, V::NullTag>) {
                return true;
            } else if constexpr (std::is_same_v<T, float>) {
                return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
            } else if constexpr (std::is_same_v<T, double>) {
                return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
            } else if constexpr (std::is_same_v<T, V::DateValue>) {
                return std::bit_cast<std::uint64_t>(x.ole) == std::bit_cast<std::uint64_t>(y.ole);
            } else if constexpr (std::is_same_v<T, V::CurrencyValue>) {
                return x.scaled == y.scaled;
            } else if constexpr (std::is_same_v<T, V::ErrorValue>) {
                return x.scode == y.scode;
            } else if constexpr (std::is_same_v<T, V::BooleanBits>) {
                return x.bits == y.bits;
            } else if constexpr (std::is_same_v<T, V::ObjectRef>) {
                return x.object == y.object && x.kind == y.kind;
            } else if constexpr (std::is_same_v<T, detail::Boxed<Array<Variant>>>) {
                return identicalArrays(x.get(), y.get());
            } else if constexpr (std::is_same_v<T, detail::Boxed<Array<std::u16string>>> ||
                                 std::is_same_v<T, detail::Boxed<Array<std::uint8_t>>>) {
                return x.get() == y.get();
            } else {
                return x == y;
            }
        },
        a.v_);
}

void detail::raiseWrongKind(std::u16string_view expected, const Variant& found) {
    std::u16string text = u"expected ";
    text += expected;
    text += u", found ";
    text += found.typeName();
    raiseTypeMismatch(kSource, text);
}

}  // namespace tnl
