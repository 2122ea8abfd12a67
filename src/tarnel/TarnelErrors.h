// TarnelErrors: the errors that Tarnel raises in its users' terms. The base
// collection names itself and the stored form of a key ("key:0063..."); a
// failure of a Tarnel call names Tarnel and the key as its caller gave it,
// with the number the base collection gave. Cold paths only: each is called
// once a call has failed.
#pragma once

#include <string>
#include <string_view>

#include <tarnel/value/RaisedError.h>

namespace tnl::tarnel_detail {

/// The user key `key` for a message: quoted; control characters written as
/// \xHH, a quote or backslash escaped, and only the first 100 code units kept
/// (a longer key says how long it is), so that a crafted key neither breaks
/// the line it is shown on nor makes the message huge.
std::u16string keyForMessage(std::u16string_view key);

/// Raises 5: no item has the user key `key`.
[[noreturn]] void raiseAbsentKey(std::u16string_view key);
/// Raises 457: an item has the user key `key` already.
[[noreturn]] void raiseKeyTaken(std::u16string_view key);
/// Raises `e` again with the same number and description, as Tarnel's own:
/// for a failure of the base collection that names no key.
[[noreturn]] void raiseAsTarnel(const RaisedError& e);

}  // namespace tnl::tarnel_detail
