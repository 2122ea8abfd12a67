// KeyText: keys as the tests write and print them, by hand rather than
// through the library's own encoder, so that a test checks that encoder
// instead of restating it. hexUnits gives four upper-case hexadecimal digits
// per UTF-16 code unit; storedKeyOf the stored form of a user key ("key:" and
// those digits, A-Z lower-cased first when folding); narrow a key or text as
// printable ASCII for a failure message, every other unit as \uXXXX.
#pragma once

#include <string>
#include <string_view>

namespace tnl::test {

template <class Out = std::u16string>
Out hexUnits(std::u16string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    Out out;
    for (const char16_t unit : text)
        for (int shift = 12; shift >= 0; shift -= 4)
            out += static_cast<typename Out::value_type>(digits[(unit >> shift) & 0xF]);
    return out;
}

inline std::u16string storedKeyOf(std::u16string_view key, bool fold = false) {
    std::u16string text(key);
    if (fold)
        for (char16_t& c : text)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return u"key:" + hexUnits(text);
}

inline std::string narrow(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F)
            out += static_cast<char>(unit);
        else
            out += "\\u" + hexUnits<std::string>(std::u16string_view(&unit, 1));
    }
    return out;
}

}  // namespace tnl::test
