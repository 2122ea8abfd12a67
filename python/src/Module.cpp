/// \file
/// The Python module tarnel._tarnel: the Tarnel class over tnl::Tarnel, the
/// value kinds, the exceptions and the file functions. Each call takes the
/// instance's lock (SharedTarnel.h); loads, saves, sorts, clones and the set
/// operations run with the GIL released, everything else holds it, being
/// shorter than releasing it would cost.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include <tarnel/DumpCheck.h>
#include <tarnel/FileFailure.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/FileName.h>

#include "Errors.h"
#include "SharedTarnel.h"
#include "Values.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace tarnel_python {
namespace {

using Shared = std::shared_ptr<SharedTarnel>;

/// A key argument as UTF-16, into a buffer of this thread's, so that a lookup
/// allocates nothing for its key; it lasts until the next call. A key is a
/// non-empty str, since "" is what a keyless item has: TypeError for another
/// kind, ValueError for "".
std::u16string_view scratchKeyFrom(py::handle key) {
    // The buffer keeps its capacity between calls, so a thread that looks up keys of similar
    // length stops allocating after the first few. The view returned below points into it: a
    // second call on the same thread overwrites the text under an earlier view. Code that needs
    // two keys at once, or that runs Python code between taking a key and using it, must take
    // keyFrom instead.
    thread_local std::u16string scratch;
    // textFromPython reports a wrong kind by returning false, which becomes the TypeError here, so
    // the buffer is not read after a refusal.
    if (!textFromPython(key, scratch))
        throw py::type_error(std::string("a key is a str, found ") + Py_TYPE(key.ptr())->tp_name);
    if (scratch.empty()) throw py::value_error("a key is a non-empty str: \"\" is what a keyless item has");
    return scratch;
}

/// scratchKeyFrom, as a string of its own.
std::u16string keyFrom(py::handle key) {
    // The copy is what lets a caller hold several keys at once, as change_key and add do; the
    // buffer behind scratchKeyFrom holds one.
    return std::u16string(scratchKeyFrom(key));
}

/// A 1-based position argument; PositionError when it names none of `count` items.
std::int32_t positionFrom(long long position, std::int32_t count) {
    // The range is checked on the 64-bit number before it is narrowed. With count 3, position
    // 4294967297 is refused here; narrowed first, it would become 1 and name the first item. Once
    // past the check the value lies in 1..count, and count is 32 bits, so the cast loses nothing.
    // An empty instance has count 0, which refuses every position. Callers pass a count read under
    // the lock they still hold, or the answer could be out of date when it is used.
    if (position < 1 || position > count) raiseNoPosition(position, count);
    return static_cast<std::int32_t>(position);
}

// The way back from the library's "" for a keyless item to Python's None. scratchKeyFrom refuses
// "" on the way in, so the two cases cannot be confused.
py::object keyToPython(const std::u16string& key) {
    return key.empty() ? py::none() : py::object(textToPython(key));
}

/// Moves a result of the library into an instance Python can hold.
Shared adopt(std::shared_ptr<tnl::Tarnel> result) {
    // Just the contents move: the new SharedTarnel brings a lock of its own, and the object
    // `result` pointed to is left moved-from. The argument must therefore be a fresh result that
    // nobody else is using, as those of Clone, findMatches and diff are here.
    auto s = std::make_shared<SharedTarnel>();
    s->tarnel = std::move(*result);
    return s;
}

/// Runs `call` on the instance with the GIL released, under its exclusive lock.
template <class Call>
auto changeWithoutGil(SharedTarnel& self, Call call) {
    // The order of these two declarations matters. The GIL is given up before waiting for the
    // lock, and since locals are destroyed in reverse, the lock is let go before the GIL is taken
    // back. The other way round, this thread could wait for the GIL while holding the lock, and
    // the thread with the GIL could be waiting for that lock: a deadlock. `call` runs without the
    // GIL, so it must not touch Python objects. The result is returned by value, and an exception
    // unwinds through the same two steps.
    py::gil_scoped_release noGil;
    std::unique_lock<std::shared_mutex> hold(self.lock);
    return call(self.tarnel);
}

/// Runs `call` on the instance with the GIL released, under its shared lock.
template <class Call>
auto readWithoutGil(const SharedTarnel& self, Call call) {
    // The same order as in changeWithoutGil, for the same reason: lock after the GIL is released,
    // unlock before it is taken back. The shared lock lets several readers run at once, so `call`
    // gets a const instance and must not change it.
    py::gil_scoped_release noGil;
    std::shared_lock<std::shared_mutex> hold(self.lock);
    return call(self.tarnel);
}

/// A file name as the library takes it, from str, bytes or os.PathLike: the
/// bytes os.fsencode gives (a str's surrogate escapes back to their bytes),
/// passed on byte for byte, so a name that is no UTF-8 names the same file.
std::u16string pathFrom(py::handle path) {
    // Looked up once and kept for the life of the process. release() gives up ownership on
    // purpose: a static py::object would drop its reference during static destruction, when the
    // interpreter may already be gone.
    static py::handle fsencode = py::object(py::module_::import("os").attr("fsencode")).release();
    // `name` owns the bytes that the string_view in the next line points to, so it has to live
    // until the conversion is done. An argument that is no path makes fsencode raise its
    // TypeError, which passes through to the caller.
    py::bytes name = fsencode(path);
    return tnl::fileNameFromSystem(std::string_view(name));
}

/// Raises OSError for the failure the library noted for this thread's last
/// file call: errno and the system's text when the system refused (so
/// FileNotFoundError, PermissionError... by errno), else FileError with the
/// library's own reason; `.step` names the step that failed ("open",
/// "format", "write"...).
[[noreturn]] void raiseFileFailure(const char* what, const std::u16string& path) {
    // The record belongs to the calling thread and to its last file call, so this must run on the
    // thread that made the call, before another file call replaces it. It also builds Python
    // objects, so the GIL must be held again; loadInto and saveFrom call it after their GIL-free
    // part has returned.
    const tnl::FileFailure& failure = tnl::lastFileFailure();
    // A non-zero system code selects both the first argument and, below, the class. A refusal with
    // code 2 (ENOENT on POSIX) calls OSError(2, text, path), while a failure of the library's own
    // calls the FileError class with None in place of the number.
    py::object code = failure.systemCode != 0 ? py::object(py::int_(failure.systemCode)) : py::object(py::none());
    // The text comes from the first of three sources that has one: the noted reason, the failure's
    // whole message, and last the caller's `what`, so the exception does not end up with an empty
    // text.
    std::u16string reason = failure.reason.empty() ? failure.message() : failure.reason;
    py::str text = reason.empty() ? py::str(what) : textToPython(reason);
    PyObject* cls = failure.systemCode != 0 ? PyExc_OSError : fileError();
    py::object error =
        py::reinterpret_borrow<py::object>(cls)(code, text, textToPython(failure.path.empty() ? path : failure.path));
    // `step` is set on the finished instance because OSError's constructor has no argument for it.
    // It is set for both classes, so a handler can read it without asking which one it caught.
    error.attr("step") = textToPython(tnl::stepName(failure.step));
    // The type is taken from the object and not from `cls`: calling OSError with a known errno
    // yields a subclass such as FileNotFoundError, and the error indicator should name that one.
    // error_already_set then picks up the indicator just set.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

/// The options of one file call; OSError-free: a code page the library does
/// not convert is its own failure, raised by the call.
tnl::FileOptions optionsFrom(std::int32_t codePage, bool refuseLossy) {
    tnl::FileOptions options;
    options.codePage = codePage;
    options.refuseLossy = refuseLossy;
    return options;
}

/// A load into `t`; OSError when it failed (the instance is then as it was).
std::int32_t loadInto(SharedTarnel& self, tnl::FileFormat format, py::handle path, bool append, bool trim,
                      std::int32_t codePage) {
    // The name is converted before the GIL is released, since pathFrom calls into Python. The
    // lambda below works on `name` and `options`, which hold no Python objects.
    const std::u16string name = pathFrom(path);
    // refuseLossy is fixed to false because it concerns characters a save cannot encode; the load
    // methods offer no such argument.
    const tnl::FileOptions options = optionsFrom(codePage, false);
    // Failure travels in a flag of its own, since the count returned does not tell a failed load
    // from a good one.
    bool failed = false;
    const std::int32_t count = changeWithoutGil(self, [&](tnl::Tarnel& t) {
        const std::int32_t n = format == tnl::FileFormat::dump ? t.fromDumpFile(name, append, trim, options)
                                                               : t.fromTextFile(name, append, trim, options);
        // Read straight after the load, on the same thread, while the note is still about this
        // call. Raising has to wait until changeWithoutGil has returned: an exception object
        // cannot be built without the GIL.
        failed = static_cast<bool>(tnl::lastFileFailure());
        return n;
    });
    if (failed) raiseFileFailure("could not load the file", name);
    return count;
}

/// A save of `t`; OSError when it failed (the old file is then as it was).
void saveFrom(const SharedTarnel& self, tnl::FileFormat format, py::handle path, std::int32_t codePage,
              bool refuseLossy) {
    const std::u16string name = pathFrom(path);
    const tnl::FileOptions options = optionsFrom(codePage, refuseLossy);
    // A shared lock is enough, since saving does not change the instance: other readers go on
    // during a slow write, and changes wait until it ends. The bool tells success; the details are
    // fetched from the thread's failure note afterwards.
    const bool saved = readWithoutGil(self, [&](const tnl::Tarnel& t) {
        return format == tnl::FileFormat::dump ? t.toDumpFile(name, options) : t.toTextFile(name, options);
    });
    if (!saved) raiseFileFailure("could not save the file", name);
}

/// Iteration over the values, first to last. It reads one value per step
/// under the instance's lock and ends with RuntimeError when an item was
/// added, removed or moved since it began (values overwritten are fine).
class ValueIterator {
  public:
    // The collection, its change count and the first position are taken under one hold, so they
    // describe the same state. Taken separately, a change in between could pair an old iterator
    // with a new count, and next() would not notice.
    explicit ValueIterator(Shared owner) : owner_(std::move(owner)) {
        ReadLock hold(*owner_);
        base_ = owner_->tarnel.BaseCollection();
        changes_ = base_->changeCount();
        next_ = base_->begin();
    }

    /// The next value, or a null object after the last.
    py::object next() {
        // Declared outside the locked block so that the value is copied under the lock and turned
        // into a Python object after it. Creating Python objects can start a garbage collection,
        // which may run code that calls this same instance; with the lock still held, that call
        // could block on its own thread.
        tnl::Variant value;
        {
            ReadLock hold(*owner_);
            // This test has to come before next_ is touched, as a change may have left the
            // iterator pointing at an item that is gone. Two things are compared: the pointer, in
            // case the instance now uses another collection altogether, and the change count, for
            // changes within the same one. It also comes before the end test, so a change made
            // after the last value was given out still raises on the next step.
            if (owner_->tarnel.BaseCollection() != base_ || base_->changeCount() != changes_)
                throw std::runtime_error("the Tarnel changed size or order during iteration");
            // next_ is not advanced here, so asking again after the end gives the null object
            // again. __next__ and the type's slot each turn that into the end of the loop.
            if (next_ == base_->end()) return py::object();
            value = *next_;
            ++next_;
        }
        return fromVariant(value);
    }

  private:
    // Keeps the instance and its lock alive while the iterator exists, even when Python has
    // dropped its last name for it, as in iter(t.clone()).
    Shared owner_;
    // A share of the collection the iteration began on. It keeps next_ from dangling if the
    // instance moves to another collection, and because it stays alive its address cannot be
    // reused, which makes the pointer comparison in next() reliable. Declared before next_, so it
    // is destroyed after it.
    std::shared_ptr<const tnl::Collection> base_;
    // The collection's change count when the iteration began; next() compares for equality with it
    // and does not update it.
    std::uint64_t changes_ = 0;
    tnl::Collection::const_iterator next_;
};

/// Every key and value, keyless items under None, read under one hold.
py::list itemsOf(const SharedTarnel& self, bool keys, bool values) {
    // The arrays are C++ copies filled under the lock; the Python objects are made from them
    // afterwards. Keys and values thus come from one state of the instance, and no Python code
    // runs during the hold.
    tnl::Array<std::u16string> keyArray;
    tnl::Array<tnl::Variant> valueArray;
    std::int32_t count = 0;
    {
        ReadLock hold(self);
        count = self.tarnel.Enumerate(keyArray, valueArray);
    }
    // The list is created at its full length with empty places, so each one must be filled before
    // Python sees it. The loop does that for 1..count; if a conversion throws, the list is dropped
    // with its empty places.
    py::list out(static_cast<std::size_t>(count));
    for (std::int32_t i = 1; i <= count; ++i) {
        py::object entry;
        if (keys && values)
            entry = py::make_tuple(keyToPython(keyArray[i]), fromVariant(valueArray[i]));
        else if (keys)
            entry = keyToPython(keyArray[i]);
        else
            entry = fromVariant(valueArray[i]);
        // The library's arrays count from 1 and the list from 0: with three items, i runs 1, 2, 3
        // and fills places 0, 1, 2.
        out[static_cast<std::size_t>(i - 1)] = std::move(entry);
    }
    return out;
}

// --- The commonest calls, shared by the methods and the protocol slots ----------

py::object getItem(const SharedTarnel& self, py::handle key) {
    // The view into the thread's buffer is enough, since nothing between here and the lookup reads
    // another key. The value is again converted after the lock is released.
    const std::u16string_view text = scratchKeyFrom(key);
    tnl::Variant value;
    try {
        // The hold lives inside the try block, so it is already released when a handler runs and
        // raiseFrom builds its Python exception. Count and lookup share the one hold; otherwise
        // the instance could be emptied between them and the lookup would give Empty where a
        // KeyNotFoundError is due.
        ReadLock hold(self);
        // The library reads Empty for any key of an empty instance.
        if (self.tarnel.Count() == 0) raiseKeyNotFound(key);
        value = self.tarnel.Item(text);
    } catch (const tnl::RaisedError& e) {
        // The original Python key goes along, so the exception can carry the object the caller
        // used and not a converted copy.
        raiseFrom(e, key);
    }
    return fromVariant(value);
}

void setItem(SharedTarnel& self, py::handle key, py::handle value) {
    // The value is converted before the key is read, and the order matters: converting may run
    // Python code, and a Tarnel call made there on this thread would overwrite the buffer that
    // `text` points into. Both conversions come before the lock, so an argument that is refused
    // leaves the instance unchanged.
    tnl::Variant v = toVariant(value);
    const std::u16string_view text = scratchKeyFrom(key);
    WriteLock hold(self);
    self.tarnel.Item(text, v);
}

void deleteItem(SharedTarnel& self, py::handle key) {
    const std::u16string_view text = scratchKeyFrom(key);
    try {
        // As in getItem, the hold ends with the try block, before the handler builds the Python
        // exception.
        WriteLock hold(self);
        self.tarnel.remove(text);
    } catch (const tnl::RaisedError& e) {
        raiseFrom(e, key);
    }
}

bool containsKey(const SharedTarnel& self, py::handle key) {
    // A buffer of its own, filled without scratchKeyFrom, because a membership test must answer
    // and not raise: `5 in t` and `"" in t` are False, whereas t[5] is a TypeError and t[""] a
    // ValueError. Both cases return before the lock is taken.
    thread_local std::u16string scratch;
    if (!textFromPython(key, scratch) || scratch.empty()) return false;
    ReadLock hold(self);
    return self.tarnel.keyExists(scratch);
}

// Serves both `__len__` and the length slots, so the two cannot disagree.
std::int32_t countOf(const SharedTarnel& self) {
    ReadLock hold(self);
    return self.tarnel.Count();
}

// --- Protocol slots --------------------------------------------------------------
// pybind11's dispatch of a method costs several times a lookup by key, so the
// mapping and sequence slots of the type, and the iterator's next, call the
// functions above directly. The methods stay for help() and explicit calls.

template <class T>
T& selfOf(PyObject* self) {
    // There is no type check: `self` must be an instance of the class bound for T. That holds for
    // a slot installed on that type, because Python passes it objects of the type or of its
    // subclasses. Calling it with another T or another object would read unrelated memory.
    return *reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr<T>();
}

/// Runs `body`, turning what it throws into the Python exception it stands for
/// and returning `failed` then, as a slot must.
template <class R, class Body>
R slotCall(R failed, Body body) noexcept {
    // The interpreter calls slots as plain C functions, so no C++ exception may leave; noexcept
    // turns one that does into termination. The order of the clauses matters, as the first match
    // wins: error_already_set, builtin_exception and bad_alloc derive from std::exception, and
    // placed after it they would all become RuntimeError.
    try {
        return body();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const tnl::RaisedError& e) {
        // raiseFrom reports by throwing, and an exception thrown inside a handler is not caught by
        // the handlers beside it. Hence the inner try, which takes the Python exception and sets
        // it as the current error.
        try {
            raiseFrom(e);
        } catch (py::error_already_set& set) {
            set.restore();
        }
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    // Reached only after a handler has set the Python error. The value must be the slot's failure
    // mark, nullptr or -1, since the interpreter looks for the error when it sees that mark.
    return failed;
}

PyObject* subscriptSlot(PyObject* self, PyObject* key) {
    // release() hands the new reference to the interpreter, as the slot's contract asks. Without
    // it the object's destructor would drop that reference and the caller would receive a pointer
    // it does not own.
    return slotCall<PyObject*>(nullptr, [&] { return getItem(selfOf<SharedTarnel>(self), key).release().ptr(); });
}

int assignSubscriptSlot(PyObject* self, PyObject* key, PyObject* value) {
    return slotCall(-1, [&] {
        // Python uses one slot for two statements: `t[k] = v` arrives with a value and `del t[k]`
        // with a null pointer. None is an ordinary value here and is stored.
        if (value == nullptr)
            deleteItem(selfOf<SharedTarnel>(self), key);
        else
            setItem(selfOf<SharedTarnel>(self), key, value);
        return 0;
    });
}

Py_ssize_t lengthSlot(PyObject* self) {
    return slotCall<Py_ssize_t>(-1, [&] { return static_cast<Py_ssize_t>(countOf(selfOf<SharedTarnel>(self))); });
}

int containsSlot(PyObject* self, PyObject* key) {
    // The three results a containment slot may give: 1 for found, 0 for not found, and -1 from
    // slotCall when an exception was set.
    return slotCall(-1, [&] { return containsKey(selfOf<SharedTarnel>(self), key) ? 1 : 0; });
}

// Turns add's `before` and `after` into what the library takes: Missing for None, a 32-bit number
// for a position, text for a key.
tnl::Variant placeFrom(py::handle place) {
    if (place.is_none()) return tnl::Missing();
    // In Python a bool is also an int, so without the second test before=True would mean position
    // 1. As it is, a bool falls through to keyFrom and is refused with TypeError.
    if (PyLong_Check(place.ptr()) && !PyBool_Check(place.ptr())) {
        const auto position = place.cast<long long>();
        // Checked in 64 bits before the cast, as in positionFrom: 4294967298 would otherwise
        // become position 2. Only the 32-bit range is tested here; whether an item stands at that
        // position is decided in Add, under the lock.
        if (position < std::numeric_limits<std::int32_t>::min() || position > std::numeric_limits<std::int32_t>::max())
            raiseNoPosition(position, 0);
        return tnl::Variant(static_cast<std::int32_t>(position));
    }
    return tnl::Variant(keyFrom(place));
}

}  // namespace
}  // namespace tarnel_python

PYBIND11_MODULE(_tarnel, m) {
    using namespace tarnel_python;
    m.doc() = "Tarnel, the ordered keyed collection of dynamic values, from Python.";
    // Each docstring opens with the signature in Python's own form (which
    // inspect.signature reads); the stubs give the types. pybind11's would
    // name C++ types ("handle") and the extension module.
    py::options options;
    // The setting lasts as long as `options` does, that is to the end of this function, so it
    // covers the definitions below. A docstring added here without its own signature line will not
    // get one from pybind11.
    options.disable_function_signatures();

    py::class_<EmptyValue>(m, "EmptyType", "The type of tarnel.Empty, the value an item holds before any is given.")
        .def("__repr__", [](const EmptyValue&) { return "tarnel.Empty"; })
        .def("__bool__", [](const EmptyValue&) { return false; })
        .def("__reduce__", [](const EmptyValue&) { return "Empty"; });
    // The class must be registered before an instance can be cast, so this follows the definition.
    // No constructor is bound, so Python code cannot make further instances by calling the type.
    // `__reduce__` returns the bare name, which makes pickle store a reference to a global; it is
    // looked up in the module named by `__module__`, set to tarnel at the end of this function.
    m.attr("Empty") = py::cast(EmptyValue{});

    py::class_<CurrencyValue>(m, "Currency",
                              "A Currency value: an amount with four decimal places (held times 10,000, 64 bits).")
        .def(py::init([](py::handle amount) { return currencyFromAmount(amount); }), "amount"_a,
             "__init__($self, amount, /)\n--\n\nFrom an int, float, str or decimal.Decimal, rounded half to even to "
             "four places; OverflowError "
             "outside -922337203685477.5808 to 922337203685477.5807.")
        .def_static(
            "from_scaled", [](std::int64_t scaled) { return CurrencyValue{scaled}; }, "scaled"_a,
            "from_scaled(scaled)\n--\n\nThe Currency whose amount times 10,000 is `scaled`.")
        .def_property_readonly(
            "scaled", [](const CurrencyValue& c) { return c.scaled; }, "The amount times 10,000, as an int.")
        .def_property_readonly("amount", &currencyAmount, "The amount, as decimal.Decimal with four places.")
        .def("__eq__",
             [](const CurrencyValue& a, py::handle b) {
                 // The type is tested first because the cast would throw for another kind:
                 // Currency("1") == 1 is False and raises nothing. Equality and hash both rest on
                 // `scaled`, so equal amounts hash alike, as dict and set require: "1.5" and
                 // "1.50" are both held as 15000. A change to one must be made to the other.
                 return py::isinstance<CurrencyValue>(b) && b.cast<const CurrencyValue&>().scaled == a.scaled;
             })
        .def("__hash__", [](const CurrencyValue& c) { return py::hash(py::int_(c.scaled)); })
        .def("__repr__", [](const CurrencyValue& c) {
            // The amount is shown as a quoted decimal string and not as a float, so the text can
            // be pasted back without rounding: 15000 scaled gives tarnel.Currency('1.5000').
            return "tarnel.Currency('" + py::str(currencyAmount(c)).cast<std::string>() + "')";
        });

    py::class_<ErrorValue>(m, "ErrorValue", "An Error value: a 32-bit error code (an SCODE).")
        .def(py::init([](std::int32_t code) { return ErrorValue{code}; }), "code"_a)
        .def_property_readonly(
            "code", [](const ErrorValue& e) { return e.code; }, "The error code.")
        .def("__eq__",
             [](const ErrorValue& a, py::handle b) {
                 // As for Currency, the type decides first, so an ErrorValue does not equal a
                 // plain int with the same code, although the two hash alike. Equal hashes of
                 // unequal objects are allowed; the reverse is not.
                 return py::isinstance<ErrorValue>(b) && b.cast<const ErrorValue&>().code == a.code;
             })
        .def("__hash__", [](const ErrorValue& e) { return py::hash(py::int_(e.code)); })
        .def("__repr__", [](const ErrorValue& e) { return "tarnel.ErrorValue(" + std::to_string(e.code) + ")"; });

    initErrors(m);

    // Registered so that DumpCheck's `fault` can be read: pybind11 raises TypeError for a C++ type
    // it does not know. The names given here are what Python code uses, so renaming one breaks
    // callers.
    py::enum_<tnl::DumpFault>(m, "DumpFault", "What is wrong with a dump file: the first fault found.")
        .value("none", tnl::DumpFault::none)
        .value("short_file", tnl::DumpFault::shortFile)
        .value("bad_count", tnl::DumpFault::badCount)
        .value("past_end", tnl::DumpFault::pastEnd)
        .value("unknown_type", tnl::DumpFault::unknownType)
        .value("bad_decimal", tnl::DumpFault::badDecimal)
        .value("no_text_form", tnl::DumpFault::noTextForm)
        .value("trailing_bytes", tnl::DumpFault::trailingBytes)
        .value("unreadable", tnl::DumpFault::unreadable);

    py::class_<tnl::DumpCheckResult>(m, "DumpCheck",
                                     "The outcome of check_dump: ok (true exactly when load_dump would accept the "
                                     "file), or the first fault and where it is.")
        .def_readonly("ok", &tnl::DumpCheckResult::ok)
        .def_readonly("records", &tnl::DumpCheckResult::records, "The records of a well-formed dump.")
        .def_readonly("offset", &tnl::DumpCheckResult::offset, "Where the field at fault begins.")
        .def_readonly("record", &tnl::DumpCheckResult::record,
                      "The 1-based record at fault; 0 the count, records + 1 after the last.")
        .def_readonly("fault", &tnl::DumpCheckResult::fault)
        .def_readonly("message", &tnl::DumpCheckResult::message, "One line; empty when ok.")
        .def("__bool__", [](const tnl::DumpCheckResult& r) { return r.ok; })
        .def("__repr__", [](const tnl::DumpCheckResult& r) {
            // `records` is printed for a well-formed dump only; otherwise the message stands in
            // its place. `__bool__` gives the same `ok`, so `if check_dump(path):` works as a
            // test.
            if (r.ok) return "tarnel.DumpCheck(ok, records=" + std::to_string(r.records) + ")";
            return "tarnel.DumpCheck(" + r.message + ")";
        });

    // No constructor is bound, so Python gets one from iter(t). An iterator must return itself
    // from `__iter__`, which lets it be used in a for loop directly.
    py::class_<ValueIterator>(m, "ValueIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](ValueIterator& it) {
            // A null object means the end and must not be returned as it is; a value of None is a
            // real object and passes this test.
            py::object value = it.next();
            if (!value) throw py::stop_iteration();
            return value;
        });

    // The shared_ptr holder lets C++ and Python own an instance together. The iterator's `owner_`,
    // the results of adopt and the module's load functions depend on it.
    py::class_<SharedTarnel, Shared> cls(m, "Tarnel", R"doc(
An ordered keyed collection of dynamic values: a mapping by key and a list of
items at once. Keys are non-empty str (letter case counts unless
ignore_key_case); an item may have no key. Iterating gives the values first to
last; positions are 1-based, as in the library.

Values: None (Null), tarnel.Empty, bool, int (32 bits), float, str, bytes,
list/tuple (an array), decimal.Decimal, datetime.datetime (a Date, naive),
tarnel.Currency, tarnel.ErrorValue and other Tarnel instances (held by
reference, so t["x"] is u after t["x"] = u).

Errors: tarnel.Error (with .number, .source, .description); a missing key
raises KeyNotFoundError, also a KeyError; a position outside 1..len raises
PositionError, also an IndexError; a failed save or load raises OSError.

Threads: every call takes the instance's own lock, shared for reads and
exclusive for changes, so calls from many threads on one instance are safe
and each sees the instance before or after another's change, never during
it. Loads, saves, sorts, clone and the set operations release the GIL.
Instances that hold each other (or themselves) are never freed.
)doc");
    cls.def(py::init([] { return std::make_shared<SharedTarnel>(); }), "__init__($self, /)\n--\n\nAn empty instance.")
        .def("__len__", &countOf, "__len__($self, /)\n--\n\nThe number of items, keyed or not.")
        .def("__getitem__", &getItem, "key"_a,
             "__getitem__($self, key, /)\n--\n\nThe value under `key`; KeyNotFoundError (a KeyError) when no item has "
             "it.")
        .def("__setitem__", &setItem, "key"_a, "value"_a,
             "__setitem__($self, key, value, /)\n--\n\nOverwrites the value under `key`, or appends it under `key` "
             "when no item has it.")
        .def("__delitem__", &deleteItem, "key"_a,
             "__delitem__($self, key, /)\n--\n\nRemoves the item under `key`; KeyNotFoundError when no item has it.")
        .def("__contains__", &containsKey, "key"_a,
             "__contains__($self, key, /)\n--\n\nWhether an item has the key `key`.")
        .def(
            "__iter__", [](Shared self) { return ValueIterator(std::move(self)); },
            "__iter__($self, /)\n--\n\nThe values, first to last; RuntimeError when items are added, removed or moved "
            "meanwhile.")
        .def(
            "get",
            [](const SharedTarnel& self, py::handle key, py::object fallback) -> py::object {
                // Like containsKey, a key of another kind or "" gives the fallback and no
                // exception, so get(5) is None while t[5] raises TypeError.
                std::u16string text;
                if (!textFromPython(key, text) || text.empty()) return fallback;
                tnl::Variant value;
                {
                    ReadLock hold(self);
                    // Existence is asked separately because the value cannot tell: an item may
                    // hold Empty or None itself, and an empty instance reads as Empty for a
                    // missing key. Both calls share one hold, so the key cannot be removed between
                    // them.
                    if (!self.tarnel.keyExists(text)) return fallback;
                    value = self.tarnel.Item(text);
                }
                return fromVariant(value);
            },
            "key"_a, "default"_a = py::none(),
            "get($self, key, default=None)\n--\n\nThe value under `key`, or `default` when no item has it.")
        .def(
            "keys", [](const SharedTarnel& self) { return itemsOf(self, true, false); },
            "keys($self)\n--\n\nThe keys first to last, as a list; None for a keyless item.")
        .def(
            "values", [](const SharedTarnel& self) { return itemsOf(self, false, true); },
            "values($self)\n--\n\nThe values first to last, as a list.")
        .def(
            "items", [](const SharedTarnel& self) { return itemsOf(self, true, true); },
            "items($self)\n--\n\n(key, value) pairs first to last, as a list; the key is None for a keyless item.")
        .def(
            "add",
            [](SharedTarnel& self, py::handle value, py::handle key, py::handle before, py::handle after) {
                // All four arguments are converted before the lock is taken. A refused one leaves
                // the instance untouched, and Python code run by a conversion does not meet a held
                // lock.
                tnl::Variant v = toVariant(value);
                // None means keyless and becomes "", but an explicit "" goes to keyFrom and raises
                // ValueError. The key has to be a string of its own: in add(v, "b", before="a")
                // the call for `before` reuses the thread's buffer, and a view of "b" would by
                // then show "a".
                const std::u16string keyText = key.is_none() ? std::u16string() : keyFrom(key);
                tnl::Variant beforeAt = placeFrom(before);
                tnl::Variant afterAt = placeFrom(after);
                WriteLock hold(self);
                self.tarnel.Add(v, keyText, beforeAt, afterAt);
            },
            "value"_a, "key"_a = py::none(), "before"_a = py::none(), "after"_a = py::none(),
            "add($self, value, key=None, before=None, after=None)\n--\n\nAdds `value` under `key` (None: keyless), "
            "last, or before or after the item at a position (int) or "
            "with a key (str). Error 457 when the key is taken, PositionError for a position that names no item.")
        .def(
            "clear",
            [](SharedTarnel& self) {
                WriteLock hold(self);
                self.tarnel.Clear();
            },
            "clear($self)\n--\n\nRemoves every item; the options stay.")
        .def(
            "value_at",
            [](const SharedTarnel& self, long long position) {
                tnl::Variant value;
                {
                    ReadLock hold(self);
                    // Count and access happen under one hold. If the position were checked before
                    // it, another thread could remove items in between, and a position that had
                    // passed would name nothing.
                    value = self.tarnel.ValueAt(positionFrom(position, self.tarnel.Count()));
                }
                return fromVariant(value);
            },
            "position"_a,
            "value_at($self, position)\n--\n\nThe value at a 1-based position; PositionError outside 1..len.")
        .def(
            "set_value_at",
            [](SharedTarnel& self, long long position, py::handle value) {
                // Converted before the exclusive lock, so readers are not kept waiting for it and
                // a value without a counterpart is refused before anything changes.
                tnl::Variant v = toVariant(value);
                WriteLock hold(self);
                // The position is checked under the exclusive lock that also covers the write.
                // When it is refused, the exception releases the lock on its way out.
                self.tarnel.SetValueAt(positionFrom(position, self.tarnel.Count()), v);
            },
            "position"_a, "value"_a,
            "set_value_at($self, position, value)\n--\n\nOverwrites the value at a 1-based position, its key kept.")
        .def(
            "key_for_index",
            [](const SharedTarnel& self, long long position) {
                std::u16string key;
                {
                    ReadLock hold(self);
                    key = self.tarnel.keyForIndex(positionFrom(position, self.tarnel.Count()));
                }
                // Runs after the hold has ended, on a copy of the key; the "" of a keyless item
                // becomes None.
                return keyToPython(key);
            },
            "position"_a,
            "key_for_index($self, position)\n--\n\nThe key of the item at a 1-based position; None for a keyless item.")
        .def(
            "index_for_key",
            [](const SharedTarnel& self, py::handle key) {
                // A missing key gives 0, but an unusable one still raises: TypeError for another
                // kind, ValueError for "". That differs from `in` and get, which treat such keys
                // as absent.
                const std::u16string text = keyFrom(key);
                ReadLock hold(self);
                return self.tarnel.indexForKey(text);
            },
            "key"_a,
            "index_for_key($self, key)\n--\n\nThe 1-based position of the item with `key`; 0 when none has it.")
        .def(
            "sort",
            [](SharedTarnel& self, bool descending) {
                // An error thrown while comparing unwinds through changeWithoutGil, which unlocks
                // and takes back the GIL, so it is turned into a Python exception with the GIL
                // held.
                return changeWithoutGil(self, [&](tnl::Tarnel& t) { return t.Sort(descending); });
            },
            "descending"_a = false,
            "sort($self, descending=False)\n--\n\nSorts the items by value, keys kept with their values. Numbers order "
            "before text; False (nothing "
            "done) for an empty instance or one holding a Tarnel; Error 13 for values that cannot be compared.")
        .def(
            "sorted_by_key",
            [](SharedTarnel& self, bool descending) {
                // Takes the exclusive lock despite its name: the instance itself is reordered, so
                // iterators that are under way may end with RuntimeError.
                return changeWithoutGil(self, [&](tnl::Tarnel& t) { return t.SortedByKey(descending); });
            },
            "descending"_a = false,
            "sorted_by_key($self, descending=False)\n--\n\nSorts the items by key, code unit by code unit, keyless "
            "items first; the instance itself is sorted.")
        .def(
            "change_key",
            [](SharedTarnel& self, py::handle oldKey, py::handle newKey) {
                // Two strings of their own: with scratchKeyFrom, reading the new key would
                // overwrite the old one, and both views would show the new text.
                const std::u16string from = keyFrom(oldKey);
                const std::u16string to = keyFrom(newKey);
                WriteLock hold(self);
                return self.tarnel.changeKey(from, to);
            },
            "old"_a, "new"_a,
            "change_key($self, old, new)\n--\n\nGives the item under `old` the key `new`, value and position kept; "
            "False, nothing changed, when no "
            "item has `old` or `new` is taken.")
        .def(
            "find_matches",
            [](const SharedTarnel& self, const SharedTarnel& other, bool byKey) {
                // Declared outside the block so that the result survives it: at the closing brace
                // first the locks are released, then the GIL is taken back, the order
                // changeWithoutGil relies on. The call's arguments keep both instances alive while
                // the GIL is off.
                std::shared_ptr<tnl::Tarnel> result;
                {
                    py::gil_scoped_release noGil;
                    PairReadLock hold(self, other);
                    result = self.tarnel.findMatches(other.tarnel, byKey);
                }
                return adopt(std::move(result));
            },
            "other"_a, "by_key"_a = true,
            "find_matches($self, other, by_key=True)\n--\n\nA new instance: the items of the larger side (this one on "
            "a tie) that the other side has, by key or "
            "by value.")
        .def(
            "diff",
            [](const SharedTarnel& self, const SharedTarnel& other, bool byKey) {
                // The same shape as find_matches: both sides are held for reading while the
                // library compares them, and the wrapping in a new instance happens after both are
                // let go.
                std::shared_ptr<tnl::Tarnel> result;
                {
                    py::gil_scoped_release noGil;
                    PairReadLock hold(self, other);
                    result = self.tarnel.diff(other.tarnel, byKey);
                }
                return adopt(std::move(result));
            },
            "other"_a, "by_key"_a = true,
            "diff($self, other, by_key=True)\n--\n\nA new instance: the items of the larger side (this one on a tie) "
            "that the other side lacks, by key or "
            "by value.")
        .def(
            "clone",
            [](const SharedTarnel& self) {
                // The lock is held for the copying alone; adopt works on the finished copy, which
                // no other thread can reach yet.
                return adopt(readWithoutGil(self, [](const tnl::Tarnel& t) { return t.Clone(); }));
            },
            "clone($self)\n--\n\nA new instance with the same items and keys (Tarnel values shared); options are not "
            "copied.")
        .def_property(
            "ignore_key_case",
            [](const SharedTarnel& self) {
                ReadLock hold(self);
                return self.tarnel.OptionIgnoreKeyCase;
            },
            [](SharedTarnel& self, bool on) {
                WriteLock hold(self);
                self.tarnel.OptionIgnoreKeyCase = on;
            },
            "Whether keys that differ only in letter case (A-Z) are one key; keys already stored keep their form.")
        .def_property(
            "code_page",
            [](const SharedTarnel& self) {
                ReadLock hold(self);
                return self.tarnel.codePage();
            },
            [](SharedTarnel& self, std::int32_t codePage) {
                WriteLock hold(self);
                self.tarnel.setCodePage(codePage);
            },
            "The code page of this instance's files when a call names none: 0 (the process's, 1252 on POSIX), "
            "1252 or 65001 (UTF-8); another raises Error 5.")
        .def(
            "characters_replaced",
            [](const SharedTarnel& self, const std::string& format, std::int32_t codePage) {
                // The name is checked before the lock and the GIL are touched, and the comparison
                // is exact, so "Dump" is refused too. This check is what allows the next line to
                // take everything that is not "dump" as text.
                if (format != "dump" && format != "text")
                    throw py::value_error("the format is \"dump\" or \"text\", found \"" + format + "\"");
                const tnl::FileFormat which = format == "dump" ? tnl::FileFormat::dump : tnl::FileFormat::text;
                return readWithoutGil(self,
                                      [&](const tnl::Tarnel& t) { return t.charactersReplaced(which, codePage); });
            },
            "format"_a = "dump", py::kw_only(), "codepage"_a = 0,
            "characters_replaced($self, format='dump', *, codepage=0)\n--\n\nHow many characters a save in "
            "`format` (\"dump\" or \"text\") would turn into '?' because the code page has no byte for them.")
        .def(
            "save_dump",
            [](const SharedTarnel& self, py::handle path, std::int32_t codePage, bool refuseLossy) {
                saveFrom(self, tnl::FileFormat::dump, path, codePage, refuseLossy);
            },
            "path"_a, py::kw_only(), "codepage"_a = 0, "refuse_lossy"_a = false,
            "save_dump($self, path, *, codepage=0, refuse_lossy=False)\n--\n\nWrites every item as a key and value "
            "record, replacing the file in one step. OSError, the old file "
            "untouched, when it cannot: an empty instance, a value the format cannot hold (an array), a character "
            "the code page lacks while `refuse_lossy` (else it becomes '?'), or the system's refusal (by errno: "
            "FileNotFoundError, PermissionError...). `codepage`: 0 (the instance's, else the process's: 1252 on "
            "POSIX), 1252 or 65001 (UTF-8).")
        .def(
            "save_text",
            [](const SharedTarnel& self, py::handle path, std::int32_t codePage, bool refuseLossy) {
                saveFrom(self, tnl::FileFormat::text, path, codePage, refuseLossy);
            },
            "path"_a, py::kw_only(), "codepage"_a = 0, "refuse_lossy"_a = false,
            "save_text($self, path, *, codepage=0, refuse_lossy=False)\n--\n\nWrites one value per line (CR LF between "
            "lines), replacing the file in one step. OSError, the old "
            "file untouched, when it cannot: an empty instance, a value without a text form (None, an array), "
            "and as save_dump.")
        .def(
            "load_dump",
            [](SharedTarnel& self, py::handle path, bool append, bool trim, std::int32_t codePage) {
                return loadInto(self, tnl::FileFormat::dump, path, append, trim, codePage);
            },
            "path"_a, "append"_a = false, "trim"_a = false, py::kw_only(), "codepage"_a = 0,
            "load_dump($self, path, append=False, trim=False, *, codepage=0)\n--\n\nLoads every record, its value as "
            "text, under its key: after clearing unless `append`. All or "
            "nothing: OSError, the instance as it was, for a missing, unreadable or malformed file. Returns "
            "len().")
        .def(
            "load_text",
            [](SharedTarnel& self, py::handle path, bool append, bool trim, std::int32_t codePage) {
                return loadInto(self, tnl::FileFormat::text, path, append, trim, codePage);
            },
            "path"_a, "append"_a = false, "trim"_a = false, py::kw_only(), "codepage"_a = 0,
            "load_text($self, path, append=False, trim=False, *, codepage=0)\n--\n\nLoads one keyless text item per "
            "line: after clearing unless `append`. All or nothing: OSError, the "
            "instance as it was, for a missing, unreadable or binary file. Returns len().")
        .def("__repr__", [](const SharedTarnel& self) {
            std::int32_t count = 0;
            {
                ReadLock hold(self);
                count = self.tarnel.Count();
            }
            return "<tarnel.Tarnel of " + std::to_string(count) + (count == 1 ? " item>" : " items>");
        });

    // This must come after the definitions above: assigning a special method such as `__getitem__`
    // to a type makes Python point the matching slot at its own generic wrapper. A later def of
    // one of these methods would undo the direct slot, and calls would go through the slower
    // dispatch again, with the same results.
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_as_mapping->mp_subscript = subscriptSlot;
    type->tp_as_mapping->mp_ass_subscript = assignSubscriptSlot;
    type->tp_as_mapping->mp_length = lengthSlot;
    // The length and containment functions sit in the sequence table and the length in the mapping
    // table too, because len() and C callers may ask through either one.
    type->tp_as_sequence->sq_length = lengthSlot;
    type->tp_as_sequence->sq_contains = containsSlot;
    // Python caches what it finds on types; writing to the tables directly bypasses its
    // bookkeeping, so it has to be told.
    PyType_Modified(type);
    auto* iteratorType = reinterpret_cast<PyTypeObject*>(m.attr("ValueIterator").ptr());
    // Here the null object from next() becomes a null pointer with no error set, which is how this
    // slot says that the iteration is over; no StopIteration has to be created. When next()
    // throws, slotCall also returns null but with the error set, and Python raises it. The lambda
    // captures nothing, which lets it convert to a plain function pointer.
    iteratorType->tp_iternext = [](PyObject* self) {
        return slotCall<PyObject*>(nullptr, [&] { return selfOf<ValueIterator>(self).next().release().ptr(); });
    };
    PyType_Modified(iteratorType);

    m.def(
        "load_dump",
        [](py::handle path, bool trim, std::int32_t codePage) {
            // The load goes into a fresh instance, so `append` is fixed to false. When it fails,
            // loadInto throws and the instance is freed with `s`; the caller does not receive a
            // half-made one.
            auto s = std::make_shared<SharedTarnel>();
            loadInto(*s, tnl::FileFormat::dump, path, false, trim, codePage);
            return s;
        },
        "path"_a, "trim"_a = false, py::kw_only(), "codepage"_a = 0,
        "load_dump(path, trim=False, *, codepage=0)\n--\n\nA new instance loaded from a dump file (see "
        "Tarnel.load_dump).");
    m.def(
        "load_text",
        [](py::handle path, bool trim, std::int32_t codePage) {
            auto s = std::make_shared<SharedTarnel>();
            loadInto(*s, tnl::FileFormat::text, path, false, trim, codePage);
            return s;
        },
        "path"_a, "trim"_a = false, py::kw_only(), "codepage"_a = 0,
        "load_text(path, trim=False, *, codepage=0)\n--\n\nA new instance loaded from a text file (see "
        "Tarnel.load_text).");
    m.def(
        "check_dump",
        [](py::handle path) {
            // The path needs Python and is converted first; the GIL is then released for the
            // reading of the file. The result is a plain C++ value, and the GIL is back before
            // pybind11 wraps it. No instance is involved, so there is no lock to take.
            const std::u16string name = pathFrom(path);
            py::gil_scoped_release noGil;
            return tnl::checkDumpFile(name);
        },
        "path"_a,
        "check_dump(path)\n--\n\nWhether a dump file is well formed, without loading it; the first fault when not.");

    // The classes live in tarnel for their users (repr, help, pickle).
    for (const char* name :
         {"EmptyType", "Currency", "ErrorValue", "DumpFault", "DumpCheck", "ValueIterator", "Tarnel"})
        m.attr(name).attr("__module__") = "tarnel";
    initValueTypes(m);
}
