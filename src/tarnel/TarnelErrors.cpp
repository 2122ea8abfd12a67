// TarnelErrors: the errors Tarnel raises in its users' terms (see the header).
#include "tarnel/TarnelErrors.h"

#include <cstddef>
#include <string>

#include "value/HexDigits.h"
#include "value/IntegerText.h"

namespace tnl::tarnel_detail {

namespace {

constexpr std::u16string_view kSource = u"Tarnel";
// Counts units of the key before escaping, so 100 control characters still come out as 400 units.
constexpr std::size_t kShownUnits = 100;

// Two digits hold only the low byte of `c`, which is enough because the one caller passes just
// units below 0x20 and 0x7F: 0x1F becomes \x1F.
void appendHexByte(std::u16string& out, char16_t c) {
    out += u"\\x";
    out += detail::kUpperHexDigits[(c >> 4) & 0xF];
    out += detail::kUpperHexDigits[c & 0xF];
}

}  // namespace

std::u16string keyForMessage(std::u16string_view key) {
    // A longer key with a high surrogate at index 99 shows 99 units, not 100.
    std::size_t shown = key.size() <= kShownUnits ? key.size() : kShownUnits;
    // Never cut between the two halves of a surrogate pair.
    if (shown < key.size() && shown > 0 && key[shown - 1] >= 0xD800 && key[shown - 1] <= 0xDBFF) --shown;
    std::u16string out(u"\"");
    for (const char16_t c : key.substr(0, shown)) {
        if (c < 0x20 || c == 0x7F)
            appendHexByte(out, c);
        else if (c == u'"' || c == u'\\')
            out.append({u'\\', c});
        else
            out += c;
    }
    out += u'"';
    // Added after the closing quote, so it can't be mistaken for key text; a 250-unit key ends in
    // "... (250 code units)", the full length.
    if (shown < key.size()) out += u"... (" + detail::decimalText(key.size()) + u" code units)";
    return out;
}

void raiseAbsentKey(std::u16string_view key) {
    raiseInvalidArgument(kSource,
                         u"expected a key of the instance, found " + keyForMessage(key) + u", which no item has");
}

void raiseKeyTaken(std::u16string_view key) {
    raiseDuplicateKey(kSource, u"expected a new key, found " + keyForMessage(key) + u", which an item already has");
}

void raiseAsTarnel(const RaisedError& e) {
    // The source named in `e` is dropped here and kSource takes its place.
    raiseError(static_cast<ErrorNumber>(e.number()), kSource, e.description());
}

}  // namespace tnl::tarnel_detail
