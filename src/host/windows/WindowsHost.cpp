// The real host on Windows, through the wide Win32 calls only: the module
// file name for the executable's folder, the process's own command line, the
// environment, the local clock, MessageBoxW and the thread's message queue.
#include <chrono>
#include <string>

#include <tarnel/host/Host.h>
#include "host/windows/Win32.h"

namespace tnl {

namespace {

using win32::fromWide;
using win32::wide;

std::u16string moduleFileName() {
    // The call truncates silently when the buffer is short; grow until the
    // name fits with room to spare.
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return {};
        if (length < size) return fromWide(buffer.data(), length);
        if (buffer.size() >= 32768u * 2u) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The command line after the program's name. The name is quoted when it
// holds spaces, and is then everything up to the closing quote; otherwise it
// ends at the first space or tab. Blanks before the arguments are dropped.
std::u16string argumentsOf(std::u16string_view line) {
    std::size_t i = 0;
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        i = close == std::u16string_view::npos ? line.size() : close + 1;
    }
    while (i < line.size() && line[i] != u' ' && line[i] != u'\t') ++i;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    return std::u16string(line.substr(i));
}

double oleDate(const SYSTEMTIME& t) {
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(t.wYear)}, month{t.wMonth}, day{t.wDay}};
    const auto days = (sys_days{date} - sys_days{1899y / December / 30}).count();
    const double fraction = ((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond + t.wMilliseconds / 1000.0) / 86400.0;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

class WindowsHost final : public Host {
  public:
    std::u16string executableFolder() override {
        const std::u16string file = moduleFileName();
        const std::size_t separator = file.find_last_of(u"\\/");
        return separator == std::u16string::npos ? std::u16string() : file.substr(0, separator);
    }

    std::u16string commandLineArguments() override {
        const wchar_t* line = GetCommandLineW();
        if (line == nullptr) return {};
        return argumentsOf(std::u16string_view(win32::utf16(line)));
    }

    std::optional<std::u16string> environmentVariable(std::u16string_view name) override {
        const std::u16string key(name);
        if (key.empty() || key.find(u'\0') != std::u16string::npos) return std::nullopt;
        std::wstring buffer(256, L'\0');
        while (true) {
            SetLastError(ERROR_SUCCESS);
            const DWORD size = static_cast<DWORD>(buffer.size());
            const DWORD length = GetEnvironmentVariableW(wide(key), buffer.data(), size);
            if (length == 0) {
                if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::u16string();
            }
            // Too small a buffer makes the call answer with the size it needs.
            if (length < size) return fromWide(buffer.data(), length);
            buffer.resize(length);
        }
    }

    double now() override {
        SYSTEMTIME local{};
        GetLocalTime(&local);
        return oleDate(local);
    }

    void messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) override {
        const std::u16string body(text);
        const std::u16string caption(title);
        MessageBoxW(nullptr, wide(body), caption.empty() ? nullptr : wide(caption), static_cast<UINT>(style));
    }

    void pumpEvents() override {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    char16_t pathSeparator() const override { return u'\\'; }
};

}  // namespace

std::unique_ptr<Host> makeSystemHost(int, char**) {
    return std::make_unique<WindowsHost>();
}

}  // namespace tnl
