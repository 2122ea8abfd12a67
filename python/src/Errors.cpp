/// \file
/// The module's exception classes (see Errors.h). The classes are made with
/// the C API so that KeyNotFoundError and PositionError can derive from both
/// tarnel.Error and the built-in KeyError / IndexError.
#include "Errors.h"

#include <pybind11/eval.h>

#include <tarnel/value/Unicode.h>

#include "Values.h"

namespace py = pybind11;

namespace tarnel_python {
namespace {

// Kept for the life of the process, as the module keeps them.
PyObject* errorClass = nullptr;
PyObject* keyNotFoundClass = nullptr;
PyObject* positionClass = nullptr;
PyObject* fileErrorClass = nullptr;

PyObject* makeClass(py::module_& m, const char* name, const char* doc, PyObject* bases) {
    const std::string qualified = std::string("tarnel.") + name;
    PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (cls == nullptr) throw py::error_already_set();
    m.add_object(name, py::reinterpret_borrow<py::object>(cls));
    return cls;
}

[[noreturn]] void raiseWith(PyObject* cls, py::object argument, std::int32_t number, const std::u16string& source,
                            const std::u16string& description) {
    py::object error = py::reinterpret_borrow<py::object>(cls)(std::move(argument));
    error.attr("number") = number;
    error.attr("source") = textToPython(source);
    error.attr("description") = textToPython(description);
    PyErr_SetObject(cls, error.ptr());
    throw py::error_already_set();
}

}  // namespace

void initErrors(py::module_& m) {
    errorClass = makeClass(m, "Error",
                           "An error the library raised: .number (5 invalid argument, 6 overflow, 9 no such "
                           "position, 13 type mismatch, 457 key taken, ...), .source and .description.",
                           PyExc_Exception);
    py::tuple keyBases = py::make_tuple(py::handle(errorClass), py::handle(PyExc_KeyError));
    keyNotFoundClass =
        makeClass(m, "KeyNotFoundError", "No item has the key (error 5); also a KeyError, whose args[0] is the key.",
                  keyBases.ptr());
    py::tuple positionBases = py::make_tuple(py::handle(errorClass), py::handle(PyExc_IndexError));
    positionClass =
        makeClass(m, "PositionError", "A position outside 1..len (error 9); also an IndexError.", positionBases.ptr());
    // Made in Python for its __str__: OSError's own shows "[Errno None]" when
    // there is no errno, which a failure of the library's own never has.
    py::dict scope;
    scope["__name__"] = "tarnel";
    py::exec(R"(
class FileError(OSError):
    """A save or load that failed for a reason of the library's own (an empty instance, a malformed file, a
    character the code page lacks...): errno is None, strerror the reason, filename the file, step what failed."""

    def __str__(self):
        return str(self.strerror) if self.filename is None else f"{self.strerror}: {self.filename!r}"
)",
             scope);
    fileErrorClass = py::object(scope["FileError"]).release().ptr();
    m.add_object("FileError", py::reinterpret_borrow<py::object>(fileErrorClass));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tnl::RaisedError& e) {
            try {
                raiseFrom(e);
            } catch (py::error_already_set& set) {
                // raiseFrom leaves the exception set; error_already_set took it
                // out, so it goes back for Python to see.
                set.restore();
            }
        }
    });
}

void raiseFrom(const tnl::RaisedError& e, py::handle key) {
    const std::u16string& description = e.description();
    if (key && e.number() == tnl::errInvalidArgument)
        raiseWith(keyNotFoundClass, py::reinterpret_borrow<py::object>(key), e.number(), e.source(), description);
    PyObject* cls = e.number() == tnl::errSubscriptOutOfRange ? positionClass : errorClass;
    raiseWith(cls, textToPython(description), e.number(), e.source(), description);
}

PyObject* fileError() {
    return fileErrorClass;
}

void raiseKeyNotFound(py::handle key) {
    raiseWith(keyNotFoundClass, py::reinterpret_borrow<py::object>(key), tnl::errInvalidArgument, u"Tarnel",
              u"no item has the key");
}

void raiseNoPosition(long long position, std::int32_t count) {
    const std::string text =
        "position " + std::to_string(position) + " outside 1.." + std::to_string(count) + " (1-based positions)";
    raiseWith(positionClass, py::str(text), tnl::errSubscriptOutOfRange, u"Tarnel", tnl::utf16FromUtf8(text));
}

}  // namespace tarnel_python
