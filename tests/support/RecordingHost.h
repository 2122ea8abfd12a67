// RecordingHost: a Host for tests. It records every message box and counts
// event-pump calls instead of touching the desktop, and answers process facts
// and the clock from fields that a test sets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tarnel/host/Host.h>

namespace tnl {

class RecordingHost final : public Host {
  public:
    struct Box {
        std::u16string text;
        std::int32_t style;
        std::u16string title;
    };

    std::u16string folder = u"/tmp";
    std::u16string arguments;
    std::map<std::u16string, std::u16string, std::less<>> environment;
    double clock = 45000.5;  // 2023-03-15 12:00:00
    char16_t separator = u'/';

    std::vector<Box> boxes;
    std::int64_t pumpCalls = 0;

    std::u16string executableFolder() override { return folder; }
    std::u16string commandLineArguments() override { return arguments; }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override;
    double now() override { return clock; }
    void messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) override;
    void pumpEvents() override { ++pumpCalls; }
    char16_t pathSeparator() const override { return separator; }
};

}  // namespace tnl
