/// \file
/// Array<T>: a one-dimensional array with explicit lower and upper bounds, or
/// with no bounds at all (the empty result of listing members). Indexing is
/// checked: an index outside the bounds, or any index of an array without
/// bounds, raises error 9, and so does asking an unbounded array for a bound.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <tarnel/export.h>
#include <tarnel/value/RaisedError.h>

namespace tnl {

namespace detail {
[[noreturn]] TARNEL_EXPORT void raiseArrayWithoutBounds();
[[noreturn]] TARNEL_EXPORT void raiseArrayIndex(std::int32_t index, std::int32_t lower, std::int32_t upper);
[[noreturn]] TARNEL_EXPORT void raiseArrayBounds(std::int32_t lower, std::int32_t upper);
}  // namespace detail

/// A checked one-dimensional array with explicit bounds, or without bounds
/// (see the file comment).
///
/// \par Example
/// \snippet Values.cpp array
template <class T>
class Array {
  public:
    using value_type = T;  ///< the element type
    /// Over the elements in index order.
    using iterator = typename std::vector<T>::iterator;
    /// Over the elements in index order.
    using const_iterator = typename std::vector<T>::const_iterator;

    /// An array without bounds.
    Array() = default;

    /// Elements lower..upper, value-initialised. upper == lower - 1 makes a
    /// bounded array that holds nothing.
    Array(std::int32_t lower, std::int32_t upper) { redim(lower, upper); }

    /// Elements lower.. holding `values` in order.
    Array(std::int32_t lower, std::vector<T> values) : elements_(std::move(values)), lower_(lower), bounded_(true) {
        checkBounds(lower, upperFor(lower, elements_.size()));
    }

    bool hasBounds() const noexcept { return bounded_; }  ///< false for an array without bounds
    /// The lowest index; raises 9 for an array without bounds.
    std::int32_t lowerBound() const {
        if (!bounded_) detail::raiseArrayWithoutBounds();
        return lower_;
    }
    /// The highest index (lowerBound() - 1 when bounded but empty); raises 9
    /// for an array without bounds.
    std::int32_t upperBound() const {
        if (!bounded_) detail::raiseArrayWithoutBounds();
        return upperFor(lower_, elements_.size());
    }
    /// Number of elements; 0 for an array without bounds.
    std::int32_t size() const noexcept { return static_cast<std::int32_t>(elements_.size()); }

    /// The element at `index`; raises 9 for an index outside the bounds or any
    /// index of an array without bounds. The reference lasts until the array
    /// is resized or erased.
    T& operator[](std::int32_t index) { return elements_[offset(index)]; }
    /// As the other form.
    const T& operator[](std::int32_t index) const { return elements_[offset(index)]; }

    /// Sizes the array afresh: earlier content is discarded.
    void redim(std::int32_t lower, std::int32_t upper) {
        checkBounds(lower, upper);
        elements_.assign(static_cast<std::size_t>(static_cast<std::int64_t>(upper) - lower + 1), T{});
        lower_ = lower;
        bounded_ = true;
    }
    /// Keeps the lower bound and the elements that still fit.
    void redimPreserve(std::int32_t upper) {
        const std::int32_t lower = bounded_ ? lower_ : 0;
        checkBounds(lower, upper);
        elements_.resize(static_cast<std::size_t>(static_cast<std::int64_t>(upper) - lower + 1));
        lower_ = lower;
        bounded_ = true;
    }
    /// Back to an array without bounds.
    void erase() noexcept {
        elements_.clear();
        lower_ = 0;
        bounded_ = false;
    }

    /// Element storage in index order, for algorithms that need no index checks.
    std::vector<T>& elements() noexcept { return elements_; }
    const std::vector<T>& elements() const noexcept { return elements_; }  ///< as the other form
    /// The lowest index's element.
    iterator begin() noexcept { return elements_.begin(); }
    iterator end() noexcept { return elements_.end(); }  ///< past the highest index
    /// The lowest index's element.
    const_iterator begin() const noexcept { return elements_.begin(); }
    const_iterator end() const noexcept { return elements_.end(); }  ///< past the highest index

    /// Same bounds (or both without) and equal elements.
    friend bool operator==(const Array& a, const Array& b) {
        return a.bounded_ == b.bounded_ && a.lower_ == b.lower_ && a.elements_ == b.elements_;
    }

  private:
    static std::int32_t upperFor(std::int32_t lower, std::size_t count) {
        return static_cast<std::int32_t>(static_cast<std::int64_t>(lower) + static_cast<std::int64_t>(count) - 1);
    }
    static void checkBounds(std::int32_t lower, std::int32_t upper) {
        if (static_cast<std::int64_t>(upper) < static_cast<std::int64_t>(lower) - 1)
            detail::raiseArrayBounds(lower, upper);
    }
    std::size_t offset(std::int32_t index) const {
        if (!bounded_) detail::raiseArrayWithoutBounds();
        const std::int64_t at = static_cast<std::int64_t>(index) - lower_;
        if (at < 0 || at >= static_cast<std::int64_t>(elements_.size()))
            detail::raiseArrayIndex(index, lower_, upperFor(lower_, elements_.size()));
        return static_cast<std::size_t>(at);
    }

    std::vector<T> elements_;
    std::int32_t lower_ = 0;
    bool bounded_ = false;
};

}  // namespace tnl
