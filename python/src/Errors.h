/// \file
/// The module's exceptions: tarnel.Error for the library's RaisedError (with
/// number, source and description), KeyNotFoundError (an Error and a KeyError)
/// for a key that no item has, PositionError (an Error and an IndexError) for
/// a position outside 1..len, and OSError for a failed save or load (by errno
/// its subclass, or FileError when the library itself refused).
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include <tarnel/value/RaisedError.h>

namespace tarnel_python {

/// Makes the exception classes and registers the translation of RaisedError.
void initErrors(pybind11::module_& m);

/// Sets the Python exception for `e` (KeyNotFoundError carrying `key` when
/// `key` is not null and e is the library's "no such key", PositionError for
/// error 9, Error otherwise) and returns the exception to throw on.
[[noreturn]] void raiseFrom(const tnl::RaisedError& e, pybind11::handle key = {});
/// tarnel.FileError: the OSError of a file failure without an errno.
PyObject* fileError();
/// Raises KeyNotFoundError for `key`.
[[noreturn]] void raiseKeyNotFound(pybind11::handle key);
/// Raises PositionError for a position outside 1..count.
[[noreturn]] void raiseNoPosition(long long position, std::int32_t count);

}  // namespace tarnel_python
