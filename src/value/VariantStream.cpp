// Variant on a std::ostream and in std::format: the text form, in UTF-8.
#include <ostream>
#include <string>

#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>

namespace tnl {

std::string detail::utf8TextForm(const Variant& v) {
    std::u16string text;
    v.appendTextTo(text);
    return utf8FromUtf16(text);
}

std::ostream& operator<<(std::ostream& out, const Variant& v) {
    return out << detail::utf8TextForm(v);
}

}  // namespace tnl
