/// \file
/// Object: the small interface of every value that a Variant holds by shared
/// reference (a base Collection, a Tarnel, or a user's own class). Identity is
/// the pointer: two Variants hold the same object when they share it.
#pragma once

#include <memory>
#include <string>

#include <tarnel/export.h>

namespace tnl {

class Variant;

/// The base of every class whose instances a Variant can hold (see the file comment).
class TARNEL_EXPORT Object {
  public:
    virtual ~Object() = default;

    /// The class name that a Variant reports as its type name ("Collection", "Tarnel").
    virtual std::u16string typeName() const = 0;

    /// Objects with a default value property convert, compare and print through it.
    /// Neither Collection nor Tarnel has one.
    virtual bool hasDefaultValue() const { return false; }
    /// Called only when hasDefaultValue() is true.
    virtual Variant defaultValue() const;

  protected:
    Object() = default;
    /// Copying is for the derived classes to allow; an Object holds no state.
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;  ///< as the copy constructor
};

/// How a Variant holds an object: shared, a null pointer being "Nothing".
using ObjectPtr = std::shared_ptr<Object>;

}  // namespace tnl
