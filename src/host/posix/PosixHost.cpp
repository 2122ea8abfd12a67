// The real host on POSIX systems. There is no desktop to talk to, so a message
// box becomes text on the terminal: the summary on standard output, a plain
// warning (style 0: OK only, no icon) on standard error. The event pump has
// nothing to pump. Process facts are read once, when the host is made, so a
// later change of the working folder cannot move the executable's folder.
// Names, arguments and environment values are bytes to the system; they come
// in through fileNameFromSystem, so a path holding bytes that are no UTF-8
// still names the same file when the library hands it back.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

#include <tarnel/host/FileName.h>
#include <tarnel/host/Host.h>

namespace tnl {

namespace {

namespace fs = std::filesystem;

// The running executable as the system reports it, or an empty path.
fs::path reportedExecutable() {
    std::error_code ec;
#ifdef __APPLE__
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1u, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    fs::path found = fs::canonical(fs::path(buffer.data()), ec);
#else
    fs::path found = fs::read_symlink("/proc/self/exe", ec);
#endif
    return ec ? fs::path() : found;
}

// argv[0] made absolute: relative to the working folder when it names a
// folder, else looked up along PATH the way the shell found it.
fs::path executableFromArgument(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return {};
    std::error_code ec;
    const std::string name(argv0);
    if (name.find('/') != std::string::npos) {
        fs::path found = fs::canonical(name, ec);
        return ec ? fs::path() : found;
    }
    const char* pathList = std::getenv("PATH");
    if (pathList == nullptr) return {};
    std::string_view rest(pathList);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        const fs::path candidate = fs::path(entry.empty() ? "." : std::string(entry)) / name;
        if (fs::is_regular_file(candidate, ec)) {
            fs::path found = fs::canonical(candidate, ec);
            if (!ec) return found;
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

std::u16string folderOf(const fs::path& executable) {
    const std::string& text = executable.native();
    const std::size_t slash = text.rfind('/');
    return fileNameFromSystem(std::string_view(text).substr(0, slash == std::string::npos ? 0 : slash));
}

std::u16string executableFolderFor(const char* argv0) {
    fs::path executable = reportedExecutable();
    if (executable.empty()) executable = executableFromArgument(argv0);
    if (!executable.empty()) return folderOf(executable);
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    return ec ? std::u16string(u".") : fileNameFromSystem(here.native());
}

std::u16string joinArguments(int argc, char** argv) {
    std::u16string text;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] == nullptr) break;
        if (i > 1) text += u' ';
        text += fileNameFromSystem(argv[i]);
    }
    return text;
}

// The OLE date of a local civil date and time: whole days since 1899-12-30,
// the time of day as the fraction. Before that day the whole part counts
// backwards while the fraction still runs forwards.
double oleDate(const std::tm& local, int milliseconds) {
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    const auto days = (sys_days{date} - sys_days{1899y / December / 30}).count();
    const double fraction =
        ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec + milliseconds / 1000.0) / 86400.0;
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

class PosixHost final : public Host {
  public:
    PosixHost(int argc, char** argv)
        : folder_(executableFolderFor(argc > 0 && argv != nullptr ? argv[0] : nullptr)),
          arguments_(joinArguments(argc, argv)) {}

    std::u16string executableFolder() override { return folder_; }
    std::u16string commandLineArguments() override { return arguments_; }

    std::optional<std::u16string> environmentVariable(std::u16string_view name) override {
        const std::string narrow = fileNameToSystem(name);
        if (narrow.empty() || narrow.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
            return std::nullopt;
        }
        const char* value = std::getenv(narrow.c_str());
        if (value == nullptr) return std::nullopt;
        return fileNameFromSystem(value);
    }

    double now() override {
        const auto clock = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(clock);
        const auto sinceSecond = clock - std::chrono::system_clock::from_time_t(seconds);
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
        std::tm local{};
        localtime_r(&seconds, &local);
        return oleDate(local, static_cast<int>(milliseconds < 0 ? 0 : milliseconds));
    }

    void messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) override {
        std::string shown = fileNameToSystem(title.empty() ? std::u16string_view(u"Tarnel") : title);
        shown += '\n';
        // The box's CR LF line ends read as plain line ends on a terminal.
        const std::string body = fileNameToSystem(text);
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
            shown += body[i];
        }
        shown += '\n';
        std::FILE* const stream = style == mbOk ? stderr : stdout;
        std::fwrite(shown.data(), 1, shown.size(), stream);
        std::fflush(stream);
    }

    void pumpEvents() override {}
    char16_t pathSeparator() const override { return u'/'; }

  private:
    std::u16string folder_;
    std::u16string arguments_;
};

}  // namespace

std::unique_ptr<Host> makeSystemHost(int argc, char** argv) {
    return std::make_unique<PosixHost>(argc, argv);
}

}  // namespace tnl
