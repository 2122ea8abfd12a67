// The tarnel command-line tool: show, check and convert for dumps and text
// files (and JSON Lines and CSV for convert). Exit codes: 0 success, 1 a
// fault in a file, 2 a usage error. Messages go to stderr and name the file.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/value/Unicode.h>
#include <CLI/CLI.hpp>

#include "Formats.h"
#include "files/DumpParse.h"

namespace tarnel_tool {
namespace {

constexpr int kOk = 0;
constexpr int kFileFault = 1;
constexpr int kUsage = 2;

// A fault in a named file: reported as "tarnel: FILE: what" with exit code 1.
struct FileFault {
    std::string file;
    std::string what;
};

std::u16string widePath(const std::string& path) {
    return tnl::utf16FromUtf8(path);
}

std::string readBytes(const std::string& path) {
    std::optional<std::string> bytes;
    try {
        bytes = tnl::fileSystem().readAll(widePath(path));
    } catch (const std::exception& e) {
        throw FileFault{path, std::string("cannot read: ") + e.what()};
    }
    if (!bytes) throw FileFault{path, "cannot read the file"};
    return std::move(*bytes);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// stderr is shared by the progress line and the messages, so both write under
// this lock, and a message first wipes a progress line that is showing.
std::mutex stderrLock;
std::size_t progressShown = 0;  // the width of the progress line showing, 0 for none

void wipeProgress() {
    if (progressShown == 0) return;
    std::cerr << '\r' << std::string(progressShown, ' ') << '\r' << std::flush;
    progressShown = 0;
}

void say(const std::string& file, const std::string& what) {
    std::lock_guard lock(stderrLock);
    wipeProgress();
    std::cerr << "tarnel: " << file << ": " << what << '\n';
}

// A line on stderr that shows the work is going on, only on a terminal and
// only once the work has taken about a second; wiped when the work ends.
class Progress {
  public:
    explicit Progress(std::string label) : label_(std::move(label)) {
        if (stderrIsTerminal()) thread_ = std::thread([this] { run(); });
    }
    ~Progress() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (int seconds = 1; !wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; }); ++seconds) {
            const std::string line = "tarnel: " + label_ + " ... " + std::to_string(seconds) + " s";
            std::lock_guard out(stderrLock);
            std::cerr << '\r' << line << std::flush;
            progressShown = line.size();
        }
        std::lock_guard out(stderrLock);
        wipeProgress();
    }

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Control characters in a text form, escaped so that one item stays one line.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

struct ShowOptions {
    std::string file;
    std::int64_t limit = -1;
    bool json = false;
};

class ItemPrinter {
  public:
    explicit ItemPrinter(const ShowOptions& o) : o_(o) {}
    bool wantsMore() const noexcept { return o_.limit < 0 || position_ < o_.limit; }
    void print(std::u16string_view key, const std::string& type, const tnl::Variant& value) {
        if (!wantsMore()) return;
        ++position_;
        const std::string text = value.isNull() ? std::string() : tnl::utf8FromUtf16(value.asString());
        if (o_.json) {
            out_ += "{\"position\":" + std::to_string(position_) + ",\"key\":";
            if (key.empty()) {
                out_ += "null";
            } else {
                appendJsonText(out_, tnl::utf8FromUtf16(key));
            }
            out_ += ",\"type\":";
            appendJsonText(out_, type);
            out_ += ",\"text\":";
            appendJsonValue(out_, value);
            out_ += '}';
        } else {
            out_ += std::to_string(position_);
            out_ += '\t';
            out_ += oneLine(tnl::utf8FromUtf16(key));
            out_ += '\t';
            out_ += type;
            out_ += '\t';
            out_ += oneLine(text);
        }
        out_ += '\n';
        if (out_.size() > (1u << 16)) flush();
    }
    void flush() {
        std::cout << out_;
        out_.clear();
    }

  private:
    const ShowOptions& o_;
    std::int64_t position_ = 0;
    std::string out_;
};

std::string faultText(const tnl::DumpCheckResult& r) {
    return "malformed dump: " + r.message;
}

int show(const ShowOptions& o) {
    Progress progress("show " + o.file);
    const std::string bytes = readBytes(o.file);
    ItemPrinter printer(o);
    if (formatOfContent(bytes) == Format::dump) {
        const tnl::DumpCheckResult check = tnl::checkDumpBytes(bytes);
        if (!check.ok) throw FileFault{o.file, faultText(check)};
        say(o.file, "dump, " + std::to_string(check.records) + " records");
        // The keys as the file holds them, repeats and all, and the type codes it stores.
        (void)tnl::dump::walk(
            bytes, [](std::int64_t) {},
            [&printer](tnl::dump::Record&& r) {
                if (!printer.wantsMore()) return;
                printer.print(tnl::fromSystemCodePage(r.keyBytes), typeCodeName(r.type), r.value);
            });
    } else {
        tnl::Tarnel t;
        t.fromTextFile(widePath(o.file));
        say(o.file, "text file, " + std::to_string(t.Count()) + " lines");
        const std::string type = typeCodeName(static_cast<std::uint16_t>(tnl::VarType::String));
        const tnl::Array<tnl::Variant> lines = t.toArray();
        for (const tnl::Variant& v : lines.elements()) {
            if (!printer.wantsMore()) break;
            printer.print({}, type, v);
        }
    }
    printer.flush();
    return kOk;
}

int check(const std::string& file) {
    Progress progress("check " + file);
    const std::string bytes = readBytes(file);
    if (formatOfContent(bytes) == Format::text) {
        tnl::Tarnel t;
        t.fromTextFile(widePath(file));
        std::cout << file << ": text file, " << t.Count() << " lines\n";
        return kOk;
    }
    const tnl::DumpCheckResult r = tnl::checkDumpBytes(bytes);
    if (!r.ok) throw FileFault{file, faultText(r)};
    std::cout << file << ": dump, " << r.records << " records\n";
    return kOk;
}

struct ConvertOptions {
    std::string in;
    std::string out;
    std::string to;
};

int convert(const ConvertOptions& o) {
    std::optional<Format> target = o.to.empty() ? formatFromName(o.out) : formatFromWord(o.to);
    if (!target) {
        say(o.out,
            "cannot tell the target format: name it .dmp, .dump, .txt, .jsonl or .csv, or give "
            "--to");
        return kUsage;
    }
    Progress progress("convert " + o.in);
    const std::string bytes = readBytes(o.in);
    Format source = formatFromName(o.in).value_or(Format::text);
    if (source == Format::dump || source == Format::text) source = formatOfContent(bytes);

    tnl::Tarnel t;
    try {
        Notes notes;
        switch (source) {
            case Format::dump: {
                const tnl::DumpCheckResult r = tnl::checkDumpBytes(bytes);
                if (!r.ok) throw FileFault{o.in, faultText(r)};
                t.fromDumpFile(widePath(o.in));
                if (t.Count() != r.records) throw FileFault{o.in, "the dump could not be loaded"};
                break;
            }
            case Format::text:
                t.fromTextFile(widePath(o.in));
                break;
            case Format::jsonl:
                readJsonLines(bytes, t, notes);
                break;
            case Format::csv:
                readCsv(bytes, t);
                break;
        }
        for (const std::string& note : notes.lines) say(o.in, note);
    } catch (const ReadFault& e) {
        throw FileFault{o.in, std::string(formatName(source)) + " " + e.what()};
    }

    tnl::Tarnel lines;  // what a text target gets when t holds Null
    const tnl::Tarnel* saved = &t;
    if (*target == Format::text) {
        // A text file holds neither keys nor Null (a line is always text):
        // the lines are the values, Null written as an empty line.
        tnl::Array<std::u16string> keys;
        tnl::Array<tnl::Variant> values;
        t.Enumerate(keys, values);
        const auto keyed = std::count_if(keys.elements().begin(), keys.elements().end(),
                                         [](const std::u16string& k) { return !k.empty(); });
        const auto nulls = std::count_if(values.elements().begin(), values.elements().end(),
                                         [](const tnl::Variant& v) { return v.isNull(); });
        if (keyed > 0) say(o.out, "a text file holds no keys: " + std::to_string(keyed) + " keys left out");
        if (nulls > 0) {
            say(o.out, "a text file holds no Null: " + std::to_string(nulls) + " Null values written as empty lines");
            for (const tnl::Variant& v : values.elements()) lines.Add(v.isNull() ? tnl::Variant(std::u16string()) : v);
            saved = &lines;
        }
    }
    if (t.Count() == 0 && (*target == Format::dump || *target == Format::text))
        throw FileFault{o.in,
                        "holds no items, and an empty " + std::string(formatName(*target)) + " file is never written"};

    const std::u16string outPath = widePath(o.out);
    bool written = false;
    switch (*target) {
        case Format::dump:
            written = t.toDumpFile(outPath);
            break;
        case Format::text:
            written = saved->toTextFile(outPath);
            break;
        case Format::jsonl:
            written = tnl::replaceFile(outPath, writeJsonLines(t));
            break;
        case Format::csv:
            written = tnl::replaceFile(outPath, writeCsv(t));
            break;
    }
    if (!written) throw FileFault{o.out, "cannot write the file"};
    say(o.out, std::string(formatName(*target)) + ", " + std::to_string(t.Count()) + " items from " +
                   std::string(formatName(source)) + " " + o.in);
    return kOk;
}

int run(int argc, char** argv) {
    CLI::App app{"Shows, checks and converts Tarnel dump and text files."};
    app.require_subcommand(1);
    std::uint32_t codePage = 0;
    app.add_option("--codepage", codePage, "Code page of dumps and text files (1252 or 65001)")
        ->check(CLI::IsMember({1252u, 65001u}));

    ShowOptions showOptions;
    CLI::App* showCmd = app.add_subcommand("show", "List the items of a dump or a text file");
    showCmd->fallthrough();
    showCmd->add_option("FILE", showOptions.file, "Dump or text file (told apart by content)")->required();
    showCmd->add_option("--limit", showOptions.limit, "List at most N items")->check(CLI::NonNegativeNumber);
    showCmd->add_flag("--json", showOptions.json, "One JSON object a line (JSON Lines)");

    std::string checkFile;
    CLI::App* checkCmd = app.add_subcommand("check", "Check that a dump is well formed; name its first fault");
    checkCmd->fallthrough();
    checkCmd->add_option("FILE", checkFile, "Dump or text file")->required();

    ConvertOptions convertOptions;
    CLI::App* convertCmd = app.add_subcommand("convert", "Convert between dump, text, JSON Lines and CSV");
    convertCmd->fallthrough();
    convertCmd
        ->add_option("IN", convertOptions.in, "Source: .jsonl or .csv by name, else a dump or text file by content")
        ->required();
    convertCmd->add_option("OUT", convertOptions.out, "Target, replaced whole; format by extension")->required();
    convertCmd->add_option("--to", convertOptions.to, "Target format whatever its name")
        ->check(CLI::IsMember({"dump", "text", "jsonl", "csv"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }
    if (codePage != 0) tnl::setSystemCodePage(codePage);

    // Anything else that goes wrong (memory, a value the library refuses) is
    // put down to the file being read.
    const std::string& current = *showCmd ? showOptions.file : *checkCmd ? checkFile : convertOptions.in;
    try {
        if (*showCmd) return show(showOptions);
        if (*checkCmd) return check(checkFile);
        return convert(convertOptions);
    } catch (const FileFault& f) {
        say(f.file, f.what);
    } catch (const std::exception& e) {
        say(current, e.what());
    }
    return kFileFault;
}

}  // namespace
}  // namespace tarnel_tool

int main(int argc, char** argv) {
#ifdef _WIN32
    // argv is in the ANSI code page there; the wide command line holds every
    // name exactly, and the tool works in UTF-8 throughout.
    int wideCount = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide != nullptr) {
        std::vector<std::string> utf8;
        for (int i = 0; i < wideCount; ++i)
            utf8.push_back(tnl::utf8FromUtf16(reinterpret_cast<const char16_t*>(wide[i])));
        LocalFree(wide);
        std::vector<char*> args;
        for (std::string& a : utf8) args.push_back(a.data());
        args.push_back(nullptr);
        return tarnel_tool::run(wideCount, args.data());
    }
#endif
    return tarnel_tool::run(argc, argv);
}
