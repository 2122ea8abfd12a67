// RecordingHost: the parts of the test host that are more than a field read.
#include "tests/support/RecordingHost.h"

namespace tnl {

std::optional<std::u16string> RecordingHost::environmentVariable(std::u16string_view name) {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

void RecordingHost::messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) {
    boxes.push_back(Box{std::u16string(text), style, std::u16string(title)});
}

}  // namespace tnl
