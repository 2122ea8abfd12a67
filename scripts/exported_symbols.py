#!/usr/bin/env python3
"""Checks that a shared libtarnel exports the public API and nothing else.

The public names are read from the public headers: every class, struct,
function (friend functions included) and variable declared at namespace scope
inside namespace tnl (nested namespaces such as tnl::detail included) by a
header under include/tarnel/ or the build folder's generated include/tarnel/.
A class that is only declared there (`class NodeSlabs;`, `friend struct
KeyIndex;`) is not public. Adding a public class or function therefore needs
no change here: declare it in a public header (with TARNEL_EXPORT, or it is
not exported at all) and it is allowed.

Each exported dynamic symbol (`nm -D --defined-only -C`) is judged by the
name it defines, the part before its parameter list with any "vtable for"
and the like taken off:
  - a name in namespace tnl must lie under a public name (tnl::Tarnel::Add
    under tnl::Tarnel), and every tnl name in its template arguments too;
  - a name in std or __gnu_cxx (a standard template instantiated inside the
    library, emitted weak) may mention public tnl names only;
  - anything else, and any name naming an internal below, fails.
Parameter types are not judged: a private member of a public class is part
of that class's exports even when its parameters are internal types.

The other way round, every function that a public header declares without
defining it (not inline, constexpr or a template), and every class with such
a member, must be exported: a declaration that lacks TARNEL_EXPORT builds,
but a program using it would not link against the shared library.

INTERNAL lists what must never be exported even should a public header come
to define it; remove a name from it only when that class becomes public on
purpose.

Usage: exported_symbols.py LIBRARY INCLUDE_DIR...   (exit 1 on a stray or a missing export)
       exported_symbols.py --self-test               (the judge against known cases)
"""
import re
import subprocess
import sys
from pathlib import Path

INTERNAL = (
    "KeyIndex",
    "NodeSlabs",
    "RedBlackTree",
    "CollectionTestAccess",
    "dump",
)

# ---------------------------------------------------------------- the headers

_TOKEN = re.compile(r"::|[A-Za-z_]\w*|\d[\w.']*|\S")
_NOT_A_NAME = {
    "alignas", "alignof", "decltype", "noexcept", "sizeof", "static_assert", "requires",
    "__attribute__", "__declspec", "explicit", "return", "if", "while", "for", "switch",
}


def _strip(text):
    """The text without comments, literals and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(?:\\.|[^"\\])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\])+'", "0", text)
    return "\n".join("" if line.lstrip().startswith("#") else line for line in text.split("\n"))


def _operator_name(tokens, i):
    """The name of the operator whose keyword is tokens[i], and the index of its '('."""
    j = i + 1
    if j < len(tokens) and tokens[j] == "(":
        return "operator()", j + 2
    name = "operator"
    while j < len(tokens) and tokens[j] != "(":
        name += tokens[j]
        j += 1
    # spelled as defined_name spells a symbol's operator, so that the brackets
    # of operator<< and its kin are never read as template arguments
    spelling = name[len("operator"):]
    if spelling in _OPERATORS:
        name = "operator{%d}" % _OPERATORS.index(spelling)
    return name, j


def public_api(text):
    """What one header declares in namespace tnl: the public names, and those of
    them that the library must export for a program to link (the functions
    declared but not defined there, and the classes with such members)."""
    tokens = _TOKEN.findall(_strip(text))
    names = set()
    needed = set()
    scopes = []  # ("namespace", name) | ("class", qualified name or None) | ("other", None)
    statement = []  # the tokens since the last ; { or } at this scope

    def namespace_path():
        if any(kind != "namespace" for kind, _ in scopes):
            return None
        return [name for _, name in scopes]

    def record(name, path):
        if path and path[0] == "tnl" and "" not in path:
            names.add("::".join(path + [name]))

    def top_level_assignment(tokens_):
        depth = 0
        for tok in tokens_:
            if tok in ("(", "[", "{"):
                depth += 1
            elif tok in (")", "]", "}"):
                depth -= 1
            elif tok == "=" and depth == 0:
                return True
        return False

    def defined_elsewhere(tokens_):
        """A function declaration whose body is not in the header."""
        return not ({"inline", "constexpr", "consteval", "template"} & set(tokens_)) and not top_level_assignment(
            tokens_)

    def need(name, path):
        if path and path[0] == "tnl" and "" not in path:
            needed.add("::".join(path + [name]))

    def function_name(tokens_):
        """The declared function's name in a statement, or None."""
        parens = angles = 0
        for k, tok in enumerate(tokens_):
            if parens == 0 and angles == 0:
                # Class::member(...) defines a member of a class already counted
                if tok == "operator":
                    return None if k > 0 and tokens_[k - 1] == "::" else _operator_name(tokens_, k)[0]
                if tok == "(" and k > 0 and re.fullmatch(r"[A-Za-z_]\w*", tokens_[k - 1]):
                    if k > 1 and tokens_[k - 2] == "::":
                        return None
                    if tokens_[k - 1] not in _NOT_A_NAME:
                        return tokens_[k - 1]
            if tok in ("(", "["):
                parens += 1
            elif tok in (")", "]"):
                parens -= 1
            elif parens == 0 and tok == "<":
                angles += 1
            elif parens == 0 and tok == ">" and angles > 0:
                angles -= 1
        return None

    i = 0
    while i < len(tokens):
        tok = tokens[i]
        if tok == "namespace" and namespace_path() is not None:
            j = i + 1
            parts = []
            while j < len(tokens) and tokens[j] not in ("{", "=", ";"):
                if tokens[j] != "::":
                    parts.append(tokens[j])
                j += 1
            if j < len(tokens) and tokens[j] == "{":
                for part in parts or [""]:  # "" marks an anonymous namespace
                    scopes.append(("namespace", part))
                if len(parts) > 1:  # namespace a::b { ... } closes as one
                    scopes.append(("joined", len(parts)))
                statement = []
                i = j + 1
                continue
        if tok in ("class", "struct", "union", "enum") and (not statement or statement[-1] not in ("<", ",")):
            # class [attributes] Name[::Nested] [final] (: bases)? { -- a definition
            j = i + 1
            if j < len(tokens) and tokens[j] in ("class", "struct"):
                j += 1
            head = []
            while j < len(tokens) and tokens[j] not in ("{", ";", ":", "(", ")", ">", ",", "="):
                head.append(tokens[j])
                j += 1
            if j < len(tokens) and tokens[j] in ("{", ":") and head:
                idents = [t for t in head if re.fullmatch(r"[A-Za-z_]\w*", t) and t not in ("final", "TARNEL_EXPORT")]
                if idents:
                    # the first name after any attributes is the class; "::" names a nested one
                    path = namespace_path()
                    if path is not None and "friend" not in statement:
                        record(idents[0], path)
                    start = head.index(idents[0])
                    chain = [t for t in head[start:] if re.fullmatch(r"[A-Za-z_]\w*", t) and t != "final"]
                    if path is not None:
                        qualified = "::".join(path + chain) if path and path[0] == "tnl" and "" not in path else None
                    elif scopes and scopes[-1][0] == "class" and scopes[-1][1]:
                        qualified = scopes[-1][1] + "::" + "::".join(chain)
                    else:
                        qualified = None
                    while j < len(tokens) and tokens[j] not in ("{", ";"):
                        j += 1
                    if j < len(tokens) and tokens[j] == "{":
                        scopes.append(("class", qualified))
                        statement = []
                        i = j + 1
                        continue
        if tok in ("{", "}") and statement.count("(") > statement.count(")"):
            statement.append(tok)  # a braced default argument: f(std::u16string_view detail = {})
        elif tok == "{":
            path = namespace_path()
            in_class = scopes and scopes[-1][0] == "class"
            if path is not None or in_class:
                name = function_name(statement)
                if name and statement and statement[0] != "using":
                    if path is not None:
                        record(name, path)
                    elif "friend" in statement:
                        outer = [n for kind, n in scopes if kind == "namespace"]
                        record(name, outer)
            scopes.append(("other", None))
            statement = []
        elif tok == "}":
            if scopes and scopes[-1][0] == "joined":
                count = scopes.pop()[1]
                del scopes[len(scopes) - count:]
            elif scopes:
                scopes.pop()
            statement = []
        elif tok == ";":
            path = namespace_path()
            in_class = scopes and scopes[-1][0] == "class"
            if statement and statement[0] not in ("using", "typedef", "template", "namespace"):
                name = function_name(statement)
                if path is not None:
                    if name is None and statement[0] not in ("class", "struct", "union", "enum", "friend"):
                        cut = statement.index("=") if "=" in statement else len(statement)
                        idents = [t for t in statement[:cut] if re.fullmatch(r"[A-Za-z_]\w*", t)]
                        name = idents[-1] if idents else None
                    if name:
                        record(name, path)
                        if function_name(statement) and defined_elsewhere(statement):
                            need(name, path)
                elif in_class and statement[0] == "friend" and name:
                    outer = [n for kind, n in scopes if kind == "namespace"]
                    record(name, outer)
                    if defined_elsewhere(statement):
                        need(name, outer)
                elif in_class and name and scopes[-1][1] and defined_elsewhere(statement):
                    needed.add(scopes[-1][1])
            elif statement and statement[0] == "template":
                name = function_name(statement)
                path = namespace_path()
                if name and path is not None:
                    record(name, path)
            statement = []
        else:
            statement.append(tok)
        i += 1
    return names, needed


def public_names(text):
    """Qualified names that one header declares at namespace scope in namespace tnl."""
    return public_api(text)[0]


def public_api_of(include_dirs):
    names, needed = set(), set()
    for folder in include_dirs:
        for header in sorted(Path(folder).rglob("*.h")):
            found, wanted = public_api(header.read_text(encoding="utf-8"))
            names |= found
            needed |= wanted
    return names, needed


def public_names_of(include_dirs):
    return public_api_of(include_dirs)[0]


def missing(needed, symbols):
    """The needed names that no exported symbol defines (a function by its
    name, a class by any member), sorted."""
    defined = {"::".join(_path(defined_name(symbol))) for symbol in symbols}
    owners = set()
    for name in defined:
        parts = name.split("::")
        owners |= {"::".join(parts[:n]) for n in range(2, len(parts) + 1)}
    return sorted(name for name in needed if name not in owners)


# ---------------------------------------------------------------- the symbols

_PREFIXES = (
    "vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "guard variable for ",
    "TLS init function for ", "TLS wrapper function for ", "non-virtual thunk to ", "virtual thunk to ",
    "covariant return thunk to ", "transaction clone for ",
)
_OPERATORS = ("<=>", "<<=", ">>=", "->*", "<<", ">>", "<=", ">=", "->", "<", ">", "()")


def defined_name(symbol):
    """The name a demangled symbol defines: no prefix, no return type, no parameters."""
    text = symbol.strip()
    stripped = True
    while stripped:
        stripped = False
        for prefix in _PREFIXES:
            if text.startswith(prefix):
                text = text[len(prefix):]
                stripped = True
        if text.startswith("construction vtable for "):
            text = text[len("construction vtable for "):].split("-in-")[0]
            stripped = True
    text = re.sub(r"\[abi:\w+\]", "", text)
    text = text.replace("(anonymous namespace)", "{anonymous}")
    for k, op in enumerate(_OPERATORS):
        text = text.replace("operator" + op, "operator{%d}" % k)
    depth = 0
    cut = len(text)
    for k, ch in enumerate(text):
        if ch in "<(":
            if ch == "(" and depth == 0:
                cut = k
                break
            depth += 1
        elif ch in ">)":
            depth -= 1
    text = text[:cut]
    # a template function's demangled form starts with its return type
    depth = 0
    start = 0
    for k, ch in enumerate(text):
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif ch == " " and depth == 0:
            start = k + 1
    return text[start:]


def _path(name):
    """The components of a qualified name, without their template arguments."""
    parts, depth, current = [], 0, ""
    k = 0
    while k < len(name):
        ch = name[k]
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0 and name.startswith("::", k):
            parts.append(current)
            current = ""
            k += 2
            continue
        elif depth == 0:
            current += ch
        k += 1
    parts.append(current)
    return parts


def _under_public(path, public):
    return any("::".join(path[:n]) in public for n in range(2, len(path) + 1))


def judge(symbol, public):
    """None when the symbol may be exported, else why not."""
    name = defined_name(symbol)
    internal = [word for word in INTERNAL if re.search(r"\b%s\b" % re.escape(word), name)]
    if internal:
        return "names an internal (%s)" % ", ".join(internal)
    path = _path(name)
    if path[0] == "tnl":
        if not _under_public(path, public):
            return "%s is declared in no public header" % "::".join(path)
    elif path[0] not in ("std", "__gnu_cxx"):
        return "outside namespace tnl"
    for mention in re.findall(r"\btnl(?:::\w+(?:\{\d+\})?)+", name):
        if not _under_public(mention.split("::"), public):
            return "%s, in its template arguments, is declared in no public header" % mention
    return None


def exported_symbols(library):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", str(library)], check=True, capture_output=True,
                         text=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split(" ", 2)
        if len(fields) == 3 and fields[1] not in ("A",):  # A: the version nodes of the soname
            symbols.append(fields[2])
    return symbols


# ---------------------------------------------------------------- self-test

_HEADER = """
#pragma once
#include <tarnel/export.h>
namespace tnl {
namespace detail {
class NodeSlabs;
TARNEL_EXPORT void helper(int);
template <class T> class Boxed { public: ~Boxed() {} };
}
/// A class
class TARNEL_EXPORT Thing final : public Object {
  public:
    class Inner;
    friend struct KeyIndex;
    friend TARNEL_EXPORT bool same(const Thing&, const Thing&);
    void f() const noexcept(true);
    std::int32_t count() const { return n_; }
  private:
    static Inner* makeIn(detail::NodeSlabs* slabs);
    int n_ = 0;
};
class TARNEL_EXPORT Thing::Inner { public: int g(); };
struct Plain {
    int a = 0;
};
enum class Kind : std::uint8_t { one, two };
[[noreturn]] TARNEL_EXPORT void raiseIt(std::u16string_view source, std::u16string_view detail = {});
TARNEL_EXPORT std::u16string convert(std::string_view text);
TARNEL_EXPORT std::ostream& operator<<(std::ostream& out, const Thing& thing);
inline constexpr int kLimit = 64;
constexpr Kind operator|(Kind a, Kind b) noexcept { return a; }
inline std::int32_t Thing::count() const { return n_; }
inline bool Thing::operator[](int) const { return true; }
template <class I>
std::int32_t toLong(I v) { return static_cast<std::int32_t>(v); }
}  // namespace tnl
namespace other { void notOurs(); }
"""

_EXPECTED_PUBLIC = {
    "tnl::detail::helper", "tnl::detail::Boxed", "tnl::Thing", "tnl::same", "tnl::Plain", "tnl::Kind",
    "tnl::raiseIt", "tnl::convert", "tnl::kLimit", "tnl::operator|", "tnl::toLong", "tnl::operator{%d}" % _OPERATORS.index("<<"),
}

_EXPECTED_NEEDED = {
    "tnl::Thing", "tnl::Thing::Inner", "tnl::same", "tnl::raiseIt", "tnl::convert", "tnl::detail::helper",
    "tnl::operator{%d}" % _OPERATORS.index("<<"),
}

# (demangled symbol, whether it may be exported)
_CASES = [
    ("tnl::Thing::f() const", True),
    ("tnl::Thing::makeIn(tnl::detail::NodeSlabs*)", True),  # a private member: parameters not judged
    ("tnl::Thing::Inner::g()", True),
    ("vtable for tnl::Thing", True),
    ("typeinfo name for tnl::Thing", True),
    ("tnl::same(tnl::Thing const&, tnl::Thing const&)", True),
    ("tnl::convert[abi:cxx11](std::basic_string_view<char, std::char_traits<char> >)", True),
    ("tnl::detail::helper(int)", True),
    ("tnl::detail::Boxed<tnl::Thing>::~Boxed()", True),
    ("void tnl::Thing::f<tnl::Plain>(tnl::Plain&&)", True),
    ("std::vector<tnl::Thing, std::allocator<tnl::Thing> >::~vector()", True),
    ("std::_Sp_counted_ptr_inplace<tnl::Thing, std::allocator<void>, (__gnu_cxx::_Lock_policy)2>::_M_dispose()", True),
    ("std::strong_ordering::less", True),
    ("std::__cxx11::basic_string<char16_t> tnl::detail::helper<int>(int)", True),
    ("tnl::Thing::operator<(tnl::Thing const&) const", True),
    ("tnl::Thing::operator()(int)", True),
    ("tnl::operator<<(std::ostream&, tnl::Thing const&)", True),
    ("tnl::operator<<(std::ostream&, tnl::Hidden const&)", True),  # judged by its name, as overloads are
    ("tnl::KeyIndex::insert(tnl::Collection::KeyTable&, tnl::Collection::Node*, unsigned long)", False),
    ("tnl::detail::NodeSlabs::allocate(unsigned long)", False),
    ("tnl::detail::kSource", False),
    ("tnl::RedBlackTree::erase(tnl::Thing*&)", False),
    ("tnl::detail::encodeStoredKey[abi:cxx11](std::basic_string_view<char16_t, std::char_traits<char16_t> >, bool)", False),
    ("tnl::dump::getValue(tnl::dump::Reader&, tnl::dump::Fault*)", False),
    ("tnl::detail::probe(unsigned long)", False),
    ("tnl::CollectionTestAccess::breakTree(tnl::Thing&)", False),
    ("typeinfo for tnl::KeyIndex", False),
    ("tnl::detail::watchCalls(tnl::detail::Watcher*)", False),  # tnl::detail, but in no public header
    ("tnl::trimSpacesInternally(int)", False),
    ("tnl::NodeSlabs::allocate(unsigned long)", False),  # only declared (forward, friend) in the header
    ("void std::deque<tnl::detail::Slot, std::allocator<tnl::detail::Slot> >::_M_push_back_aux<>()",
     False),
    ("std::vector<tnl::Hidden, std::allocator<tnl::Hidden> >::~vector()", False),
    ("tnl::(anonymous namespace)::helper()", False),
    ("other::notOurs()", False),
    ("globalHelper(int)", False),
]


def self_test():
    failures = 0
    found, wanted = public_api(_HEADER)
    if found != _EXPECTED_PUBLIC:
        print("public names: missing %s, extra %s" % (sorted(_EXPECTED_PUBLIC - found), sorted(found - _EXPECTED_PUBLIC)))
        failures += 1
    if wanted != _EXPECTED_NEEDED:
        print("needed: missing %s, extra %s" % (sorted(_EXPECTED_NEEDED - wanted), sorted(wanted - _EXPECTED_NEEDED)))
        failures += 1
    exported = [symbol for symbol, allowed in _CASES if allowed]
    if missing(_EXPECTED_NEEDED, exported) != ["tnl::raiseIt"]:  # the only one no case defines
        print("missing exports: %s" % missing(_EXPECTED_NEEDED, exported))
        failures += 1
    for symbol, allowed in _CASES:
        verdict = judge(symbol, _EXPECTED_PUBLIC)
        if (verdict is None) != allowed:
            print("%s: expected %s, got %s" % (symbol, "allowed" if allowed else "refused", verdict or "allowed"))
            failures += 1
    print("exported_symbols self-test: %d cases, %d wrong" % (len(_CASES) + 3, failures))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    library, include_dirs = argv[1], argv[2:]
    public, needed = public_api_of(include_dirs)
    # the reading of the headers itself must have worked
    for must in ("tnl::Tarnel", "tnl::Collection", "tnl::Variant", "tnl::RaisedError", "tnl::versionString"):
        if must not in public:
            print("exports: %s not found in the public headers %s" % (must, " ".join(include_dirs)), file=sys.stderr)
            return 1
    symbols = exported_symbols(library)
    stray = [(s, why) for s in symbols for why in [judge(s, public)] if why]
    print("exports: %s exports %d symbols" % (library, len(symbols)))
    for symbol, why in stray:
        print("exports: not public: %s  [%s]" % (symbol, why), file=sys.stderr)
    if stray:
        print("exports: %d exported symbols are not public API" % len(stray), file=sys.stderr)
        return 1
    # and the public API must be there, not hidden with the rest: every function
    # a header declares without defining it, every class with such members
    absent = missing(needed, symbols)
    for name in absent:
        print("exports: %s is declared in a public header but not exported (TARNEL_EXPORT missing?)" % name,
              file=sys.stderr)
    if absent or not needed:
        return 1
    print("exports: all %d functions and classes the headers declare for the library to define are exported"
          % len(needed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
