// The tarnel command-line tool: show, check, convert, get, set, delete and
// diff for dumps and text files (and JSON Lines and CSV). Exit codes: 0
// success, 1 a fault in a file (diff: a difference), 2 a usage error (diff:
// trouble). Messages go to stderr and name the file. Every file is read
// whole, once, before anything is written; every write to standard output is
// checked, and a file is only ever written through the library's replacing
// save, so a failed or refused command leaves every file as it was.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <tarnel/DumpFile.h>
#include <tarnel/FileFailure.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/FileName.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Unicode.h>
#include <CLI/CLI.hpp>

#include "Formats.h"

#ifndef TARNEL_TOOL_VERSION
#define TARNEL_TOOL_VERSION "unknown"
#endif

namespace tarnel_tool {
namespace {

// The only exit codes the tool returns. CLI11 has codes of its own, which run() maps onto these.
constexpr int kOk = 0;
constexpr int kFileFault = 1;
constexpr int kUsage = 2;

constexpr std::string_view kStdio = "-";

// A fault in a named file: reported as "tarnel: FILE: what" with exit code 1
// (or `code`).
struct FileFault {
    std::string file;
    std::string what;
    int code = kFileFault;
};

// Set at start when the process was given no standard output at all.
bool stdoutClosed = false;

// A name from the command line as the library takes it, byte for byte: a
// POSIX name that is no UTF-8 keeps its bytes (fileNameFromSystem).
std::u16string libraryPath(const std::string& path) {
    return tnl::fileNameFromSystem(path);
}

// Why the library's last file operation failed, in the system's words.
std::string lastReason() {
    const tnl::FileFailure& f = tnl::lastFileFailure();
    return f.reason.empty() ? "failed" : tnl::utf8FromUtf16(f.reason);
}

// The path as the standard library names it: the bytes given on POSIX, the
// wide name on Windows.
std::filesystem::path systemPath(const std::string& path) {
#ifdef _WIN32
    const std::u16string wide = libraryPath(path);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
    return std::filesystem::path(path);
#endif
}

// A file's name for a message: "-" read is standard input, and "" (what the
// writers name "-" as) standard output.
std::string shownName(const std::string& file) {
    if (file == kStdio) return "standard input";
    if (file.empty()) return "standard output";
    return escapeForTerminal(libraryPath(file));
}

// False when stderr goes to a file or a pipe, which keeps the progress line and its carriage
// returns out of logs.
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

// The caller must hold stderrLock. It is not taken here because say() and Progress::run() already
// have it, and a std::mutex cannot be locked twice by one thread.
void wipeProgress() {
    if (progressShown == 0) return;
    // Goes back to the start of the line, covers the old text with blanks and goes back again, so
    // the next message starts in the first column.
    std::cerr << '\r' << std::string(progressShown, ' ') << '\r' << std::flush;
    progressShown = 0;
}

void sayAs(const std::string& shown, const std::string& what) {
    std::lock_guard lock(stderrLock);
    wipeProgress();
    std::cerr << "tarnel: " << shown << ": " << what << '\n';
}

void say(const std::string& file, const std::string& what) {
    sayAs(shownName(file), what);
}

// A line on stderr that shows the work is going on, only on a terminal and
// only once the work has taken about a second; wiped when the work ends.
class Progress {
  public:
    explicit Progress(std::string label) : label_(std::move(label)) {
        // Started in the body, when all members are constructed, since the thread uses them at
        // once. Off a terminal there is no thread and the object does nothing.
        if (stderrIsTerminal()) thread_ = std::thread([this] { run(); });
    }
    // Returns only when the thread is gone and its line is wiped. This runs during unwinding too,
    // so a fault reported by run() comes after the progress line has gone.
    ~Progress() {
        if (!thread_.joinable()) return;
        {
            // Held only while the flag is set. The thread needs this mutex to wake up, so keeping
            // it through join() would leave both waiting for ever.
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

// --- Standard output ------------------------------------------------------------

// Standard output, written in large pieces, every write and the final flush
// checked: a failure is a FileFault with the system's reason.
class Stdout {
  public:
    void write(std::string_view bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= (1u << 16)) push();
    }
    void finish() {
        push();
        if (std::fflush(stdout) != 0) fail();
    }

  private:
    void push() {
        if (buffer_.empty()) return;
        if (stdoutClosed) throw FileFault{"", "is closed"};
        errno = 0;
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) != buffer_.size()) fail();
        buffer_.clear();
    }
    [[noreturn]] static void fail() {
        const int error = errno;
        throw FileFault{"", std::string("cannot write: ") + (error != 0 ? std::strerror(error) : "write error")};
    }

    std::string buffer_;
};

// --- Reading ------------------------------------------------------------------

std::string readStdin() {
    std::string bytes;
    char piece[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(piece, 1, sizeof piece, stdin);
        bytes.append(piece, n);
        if (n < sizeof piece) break;
    }
    if (std::ferror(stdin)) throw FileFault{std::string(kStdio), std::string("cannot read: ") + std::strerror(errno)};
    return bytes;
}

std::string readBytes(const std::string& path) {
    if (path == kStdio) return readStdin();
    std::optional<std::string> bytes;
    try {
        bytes = tnl::fileSystem().readAll(libraryPath(path));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw FileFault{path, std::string("cannot read: ") + e.what()};
    }
    if (!bytes) {
        // The file system read notes no reason of its own: the check, which
        // reads as the loaders do, says why the file cannot be read.
        (void)tnl::checkDumpFile(libraryPath(path));
        throw FileFault{path, "cannot read: " + lastReason()};
    }
    return std::move(*bytes);
}

struct ReadOptions {
    bool lf = false;
    std::optional<Format> from;  // --from: the format of every file read, whatever its name
    CsvColumns columns;
};

// A file read whole, and what it holds, told once from its name (.dmp,
// .dump, .txt, .jsonl, .csv) or, for any other name, from its bytes.
struct Source {
    std::string name;
    std::string bytes;
    Format format = Format::text;
    std::optional<tnl::DumpCheckResult> dumpCheck;  // when the bytes were walked as a dump
};

Source readSource(const std::string& name, const ReadOptions& o) {
    Source s;
    s.name = name;
    s.bytes = readBytes(name);
    const std::optional<Format> byName = o.from ? o.from : name == kStdio ? std::nullopt : formatFromName(name);
    if (byName) {
        s.format = *byName;
    } else if (s.bytes.find('\0') != std::string::npos) {
        s.format = Format::dump;
    } else {
        // Printable text fails at the record count at once.
        tnl::DumpCheckResult r = tnl::checkDumpBytes(s.bytes);
        s.format = r.ok ? Format::dump : Format::text;
        if (r.ok) s.dumpCheck = std::move(r);
    }
    return s;
}

std::string faultText(const tnl::DumpCheckResult& r) {
    return "malformed dump: " + r.message;
}

// The bytes of a text file as the loader reads them: a zero byte is no part
// of any text file.
void requireNoZeroByte(const Source& s) {
    const std::size_t zero = s.bytes.find('\0');
    if (zero != std::string::npos)
        throw FileFault{s.name, "text file holds a zero byte at byte " + std::to_string(zero)};
}

// The items of a source of any format, each value of the type it holds.
tnl::Tarnel loadItems(const Source& s, const ReadOptions& o) {
    tnl::Tarnel t;
    try {
        Notes notes;
        switch (s.format) {
            case Format::dump: {
                const tnl::DumpCheckResult r = readDump(s.bytes, t);
                if (!r.ok) throw FileFault{s.name, faultText(r)};
                break;
            }
            case Format::text:
                requireNoZeroByte(s);
                readTextLines(s.bytes, o.lf, t);
                break;
            case Format::jsonl:
                readJsonLines(s.bytes, t, notes);
                break;
            case Format::csv:
                readCsv(s.bytes, t, o.columns);
                break;
        }
        for (const std::string& note : notes.lines) say(s.name, note);
    } catch (const ReadFault& e) {
        throw FileFault{s.name, std::string(formatName(s.format)) + " " + e.what()};
    }
    return t;
}

// --- Writing ------------------------------------------------------------------

// Whether two names are one file (links followed: the same device and inode,
// the same file ID on Windows); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == kStdio || b == kStdio) return false;
    std::error_code error;
    return std::filesystem::equivalent(systemPath(a), systemPath(b), error) && !error;
}

// The bytes one of the library's savers writes, for standard output: saved in
// a private scratch folder and read back, so that they are the library's own.
template <class Save>
std::string savedBytes(Save&& save) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw FileFault{"", "no scratch folder: " + error.message()};
    std::random_device random;
    std::filesystem::path folder;
    for (int attempt = 0;; ++attempt) {
        folder = base / ("tarnel-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder, error)) break;
        if (attempt == 10) throw FileFault{"", "cannot make a scratch folder: " + error.message()};
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const std::filesystem::path file = folder / "out";
#ifdef _WIN32
    const std::u16string name = file.u16string();
#else
    const std::u16string name = libraryPath(file.string());
#endif
    std::optional<std::string> bytes;
    if (save(name)) bytes = tnl::fileSystem().readAll(name);
    std::filesystem::remove_all(folder, error);
    if (!bytes) throw FileFault{"", "cannot write: " + lastReason()};
    return std::move(*bytes);
}

// Whether `out` is there and no regular file (a pipe, a terminal, a device
// such as /dev/stdout): a target that is written to as it is, never replaced.
bool isStreamTarget(const std::string& out) {
    if (out == kStdio) return true;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(systemPath(out), error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

// Writes to a stream target, every step checked.
void writeStream(const std::string& out, std::string_view bytes) {
    if (out == kStdio) {
        Stdout s;
        s.write(bytes);
        s.finish();
        return;
    }
#ifdef _WIN32
    std::FILE* f = _wfopen(systemPath(out).c_str(), L"wb");
#else
    std::FILE* f = std::fopen(out.c_str(), "wb");
#endif
    if (f == nullptr) throw FileFault{out, std::string("cannot open: ") + std::strerror(errno)};
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        throw FileFault{out, std::string("cannot write: ") + std::strerror(written ? errno : error)};
}

void writeTo(const std::string& out, std::string_view bytes) {
    if (isStreamTarget(out)) return writeStream(out, bytes);
    if (!tnl::replaceFile(libraryPath(out), bytes)) throw FileFault{out, "cannot write: " + lastReason()};
}

// Refuses, unless `lossy`, a dump or text file that the code page cannot
// hold every character of: the save would write them as '?'.
void refuseLossy(const tnl::Tarnel& t, Format format, const std::string& out, bool lossy) {
    if (lossy || (format != Format::dump && format != Format::text)) return;
    const std::int64_t replaced =
        t.charactersReplaced(format == Format::dump ? tnl::FileFormat::dump : tnl::FileFormat::text);
    if (replaced == 0) return;
    const char* them = replaced == 1 ? "it" : "them";
    throw FileFault{out == kStdio ? std::string() : out,
                    std::to_string(replaced) + (replaced == 1 ? " character" : " characters") +
                        " would change: code page " + std::to_string(tnl::systemCodePage()) + " cannot hold " + them +
                        "; give --codepage 65001 to keep " + them + ", or --lossy to write " + them + " as '?'"};
}

// Writes `t` in `format` to `out` (a file, replaced whole, or "-").
void writeItems(const tnl::Tarnel& t, Format format, const std::string& out, bool lossy) {
    refuseLossy(t, format, out, lossy);
    switch (format) {
        case Format::dump:
        case Format::text: {
            tnl::FileOptions options;
            options.refuseLossy = !lossy;
            const auto save = [&t, format, &options](const std::u16string& path) {
                return format == Format::dump ? t.toDumpFile(path, options) : t.toTextFile(path, options);
            };
            if (isStreamTarget(out)) {
                writeStream(out, savedBytes(save));
            } else if (!save(libraryPath(out))) {
                throw FileFault{out, "cannot write: " + lastReason()};
            }
            return;
        }
        case Format::jsonl:
            writeTo(out, writeJsonLines(t));
            return;
        case Format::csv:
            writeTo(out, writeCsv(t));
            return;
    }
}

// --- show and check -----------------------------------------------------------

struct ShowOptions {
    std::string file;
    std::string limit;
    bool json = false;
};

class ItemPrinter {
  public:
    ItemPrinter(bool json, std::int64_t limit) : json_(json), limit_(limit) {}
    bool wantsMore() const noexcept { return limit_ < 0 || position_ < limit_; }
    void print(std::u16string_view key, const tnl::Variant& value) {
        if (!wantsMore()) return;
        ++position_;
        if (json_) {
            appendJsonItem(line_, key, value);
        } else {
            line_ += std::to_string(position_);
            line_ += '\t';
            line_ += escapeForTerminal(key);
            line_ += '\t';
            line_ += typeCodeName(static_cast<std::uint16_t>(value.type()));
            line_ += '\t';
            // Only text can hold control characters: the other text forms are ASCII digits and signs.
            line_ += value.isText() ? escapeForTerminal(value.asString()) : exactText(value);
        }
        line_ += '\n';
        out_.write(line_);
        line_.clear();
    }
    void finish() { out_.finish(); }

  private:
    bool json_;
    std::int64_t limit_;
    std::int64_t position_ = 0;
    std::string line_;
    Stdout out_;
};

std::int64_t limitOf(const std::string& text) {
    if (text.empty()) return -1;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) throw FileFault{"--limit", "", kUsage};
        n = n * 10 + (c - '0');
    }
    return n;
}

void noteBareLf(const Source& s, bool lf) {
    if (!lf && hasBareLf(s.bytes))
        say(s.name, "the file has line ends of LF alone, which stay inside items; --lf reads one item per LF line");
}

int show(const ShowOptions& o, const ReadOptions& r) {
    const std::int64_t limit = limitOf(o.limit);
    Progress progress("show " + o.file);
    const Source s = readSource(o.file, r);
    ItemPrinter printer(o.json, limit);
    if (s.format == Format::dump) {
        tnl::DumpFileReader reader(s.bytes);
        if (reader.result().fault == tnl::DumpFault::none)
            say(s.name, "dump, " + std::to_string(reader.count()) + " records");
        // The keys as the file holds them, repeats and all, and the types it stores.
        tnl::DumpRecord record;
        while (printer.wantsMore() && reader.next(record))
            printer.print(tnl::fromSystemCodePage(record.keyBytes), record.value);
        if (!printer.wantsMore()) {
            printer.finish();
            return kOk;
        }
        printer.finish();
        if (!reader.result().ok) throw FileFault{s.name, faultText(reader.result())};
        return kOk;
    }
    if (s.format != Format::text) {
        const tnl::Tarnel t = loadItems(s, r);
        tnl::Array<std::u16string> keys;
        tnl::Array<tnl::Variant> values;
        const std::int32_t n = t.Enumerate(keys, values);
        say(s.name, std::string(formatName(s.format)) + ", " + std::to_string(n) + " items");
        for (std::int32_t i = 0; i < n && printer.wantsMore(); ++i)
            printer.print(keys.elements()[static_cast<std::size_t>(i)], values.elements()[static_cast<std::size_t>(i)]);
        printer.finish();
        return kOk;
    }
    requireNoZeroByte(s);
    std::size_t lines = 0;
    forEachTextLine(s.bytes, r.lf, [&](std::string_view line) {
        ++lines;
        if (printer.wantsMore()) printer.print({}, tnl::Variant(tnl::fromSystemCodePage(line)));
    });
    say(s.name, "text file, " + std::to_string(lines) + " lines");
    noteBareLf(s, r.lf);
    printer.finish();
    return kOk;
}

int check(const std::string& file, const ReadOptions& r) {
    Progress progress("check " + file);
    const Source s = readSource(file, r);
    Stdout out;
    if (s.format == Format::dump) {
        const tnl::DumpCheckResult c = s.dumpCheck ? *s.dumpCheck : tnl::checkDumpBytes(s.bytes);
        if (!c.ok) throw FileFault{s.name, faultText(c)};
        out.write(shownName(file) + ": dump, " + std::to_string(c.records) + " records\n");
    } else if (s.format == Format::text) {
        requireNoZeroByte(s);
        std::size_t lines = 0;
        forEachTextLine(s.bytes, r.lf, [&lines](std::string_view) { ++lines; });
        out.write(shownName(file) + ": text file, " + std::to_string(lines) + " lines\n");
        noteBareLf(s, r.lf);
    } else {
        const tnl::Tarnel t = loadItems(s, r);
        out.write(shownName(file) + ": " + std::string(formatName(s.format)) + ", " + std::to_string(t.Count()) +
                  " items\n");
    }
    out.finish();
    return kOk;
}

// --- convert --------------------------------------------------------------------

struct ConvertOptions {
    std::string in;
    std::string out;
    std::string to;
    bool force = false;
    bool lossy = false;
};

void refuseSelfOverwrite(const std::string& in, const std::string& out, bool force) {
    if (!force && sameFile(in, out))
        throw FileFault{out, "is the input file " + shownName(in) +
                                 ": converting onto it would destroy it; give --force to replace it all the same"};
}

int convert(const ConvertOptions& o, const ReadOptions& r) {
    const std::string outName = o.out == kStdio ? std::string() : o.out;  // for messages
    const std::optional<Format> target = !o.to.empty()     ? formatFromWord(o.to)
                                         : o.out == kStdio ? std::nullopt
                                                           : formatFromName(o.out);
    if (!target) {
        say(outName, "cannot tell the target format: name it .dmp, .dump, .txt, .jsonl or .csv, or give --to");
        return kUsage;
    }
    refuseSelfOverwrite(o.in, o.out, o.force);
    Progress progress("convert " + o.in);
    const Source s = readSource(o.in, r);
    const tnl::Tarnel t = loadItems(s, r);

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
        if (keyed > 0) say(outName, "a text file holds no keys: " + std::to_string(keyed) + " keys left out");
        if (nulls > 0) {
            say(outName, "a text file holds no Null: " + std::to_string(nulls) + " Null values written as empty lines");
            for (const tnl::Variant& v : values.elements()) lines.Add(v.isNull() ? tnl::Variant(std::u16string()) : v);
            saved = &lines;
        }
    }
    if (t.Count() == 0 && (*target == Format::dump || *target == Format::text))
        throw FileFault{o.in,
                        "holds no items, and an empty " + std::string(formatName(*target)) + " file is never written"};
    writeItems(*saved, *target, o.out, o.lossy);
    say(outName, std::string(formatName(*target)) + ", " + std::to_string(t.Count()) + " items from " +
                     std::string(formatName(s.format)) + " " + shownName(o.in));
    return kOk;
}

// --- get, set, delete -----------------------------------------------------------

struct KeyOptions {
    std::string file;
    std::string key;
    std::string value;
    std::string type = "String";
    bool lossy = false;
};

// The dump a keyed command works on; a file of another format has no keys
// to work with.
tnl::Tarnel loadDump(const std::string& file, const ReadOptions& r) {
    const Source s = readSource(file, r);
    if (s.format != Format::dump)
        throw FileFault{file, "is a " + std::string(formatName(s.format)) + " file: get, set and delete work on dumps"};
    return loadItems(s, r);
}

int get(const KeyOptions& o, const ReadOptions& r) {
    const tnl::Tarnel t = loadDump(o.file, r);
    const std::u16string key = tnl::utf16FromUtf8(o.key);
    if (key.empty() || !t.keyExists(key)) throw FileFault{o.file, "no item has the key " + shownName(o.key)};
    Stdout out;
    out.write(exactText(t.Item(key)) + "\n");
    out.finish();
    return kOk;
}

// set and delete replace a file in place; standard input is none.
void requireFile(const std::string& file) {
    if (file == kStdio) throw FileFault{"FILE", "set and delete change a file in place: \"-\" names none", kUsage};
}

int set(const KeyOptions& o, const ReadOptions& r) {
    requireFile(o.file);
    const std::optional<tnl::VarType> type = typeFromName(o.type);
    if (!type) throw FileFault{"--type", "unknown type \"" + o.type + "\"", kUsage};
    const std::optional<tnl::Variant> value = valueFromText(*type, o.value);
    if (!value) throw FileFault{"VALUE", "\"" + o.value + "\" is not a " + o.type, kUsage};
    const std::u16string key = tnl::utf16FromUtf8(o.key);
    if (key.empty()) throw FileFault{"KEY", "a key cannot be empty", kUsage};
    std::error_code error;
    const bool exists = std::filesystem::exists(systemPath(o.file), error);
    tnl::Tarnel t = exists ? loadDump(o.file, r) : tnl::Tarnel();
    if (t.keyExists(key)) {
        t.Item(key, *value);
    } else {
        t.Add(*value, key);
    }
    writeItems(t, Format::dump, o.file, o.lossy);
    return kOk;
}

int remove(const KeyOptions& o, const ReadOptions& r) {
    requireFile(o.file);
    tnl::Tarnel t = loadDump(o.file, r);
    const std::u16string key = tnl::utf16FromUtf8(o.key);
    if (key.empty() || !t.keyExists(key)) throw FileFault{o.file, "no item has the key " + shownName(o.key)};
    if (t.Count() == 1)
        throw FileFault{o.file, "holds only this item, and an empty dump is never written: the file is left as it is"};
    t.remove(key);
    writeItems(t, Format::dump, o.file, true);  // the items left are those read
    return kOk;
}

// --- diff -------------------------------------------------------------------------

struct DiffOptions {
    std::string a;
    std::string b;
};

std::string diffLine(char side, std::u16string_view key, const tnl::Variant& value) {
    return std::string(1, side) + " " + escapeForTerminal(key) + "\t" +
           typeCodeName(static_cast<std::uint16_t>(value.type())) + "\t" +
           escapeForTerminal(tnl::utf16FromUtf8(exactText(value))) + "\n";
}

// Compares two files of any format by key: "- " lines for what only A holds
// or holds otherwise, "+ " lines for what only B holds or holds otherwise.
// Keyless items are compared by their order among the keyless items.
int diff(const DiffOptions& o, const ReadOptions& r) {
    const tnl::Tarnel a = loadItems(readSource(o.a, r), r);
    const tnl::Tarnel b = loadItems(readSource(o.b, r), r);
    // The keys both hold, from the library's own matching by key.
    const std::shared_ptr<tnl::Tarnel> both = a.findMatches(b, true);
    tnl::Array<std::u16string> aKeys, bKeys;
    tnl::Array<tnl::Variant> aValues, bValues;
    a.Enumerate(aKeys, aValues);
    b.Enumerate(bKeys, bValues);
    std::vector<const tnl::Variant*> aKeyless, bKeyless;
    std::string out;
    for (std::size_t i = 0; i < aKeys.elements().size(); ++i) {
        const std::u16string& key = aKeys.elements()[i];
        const tnl::Variant& value = aValues.elements()[i];
        if (key.empty()) {
            aKeyless.push_back(&value);
        } else if (!both->keyExists(key)) {
            out += diffLine('-', key, value);
        } else if (const tnl::Variant other = b.Item(key); !identical(value, other)) {
            out += diffLine('-', key, value);
            out += diffLine('+', key, other);
        }
    }
    for (std::size_t i = 0; i < bKeys.elements().size(); ++i) {
        const std::u16string& key = bKeys.elements()[i];
        if (key.empty()) {
            bKeyless.push_back(&bValues.elements()[i]);
        } else if (!both->keyExists(key)) {
            out += diffLine('+', key, bValues.elements()[i]);
        }
    }
    for (std::size_t i = 0; i < std::max(aKeyless.size(), bKeyless.size()); ++i) {
        const bool inA = i < aKeyless.size(), inB = i < bKeyless.size();
        if (inA && inB && identical(*aKeyless[i], *bKeyless[i])) continue;
        const std::u16string place = u"#" + tnl::utf16FromUtf8(std::to_string(i + 1));
        if (inA) out += diffLine('-', place, *aKeyless[i]);
        if (inB) out += diffLine('+', place, *bKeyless[i]);
    }
    Stdout s;
    s.write(out);
    s.finish();
    return out.empty() ? kOk : kFileFault;
}

// --- the command line --------------------------------------------------------------

constexpr const char* kCommands[] = {"show", "check", "convert", "get", "set", "delete", "diff"};

// The first word that is no option (nor an option's value): the command.
std::optional<std::string> unknownCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--codepage" || arg == "--from" || arg == "--to" || arg == "--limit" || arg == "--type" ||
            arg == "--key" || arg == "--value") {
            ++i;
            continue;
        }
        if (arg.starts_with("-")) continue;
        for (const char* known : kCommands)
            if (arg == known) return std::nullopt;
        return std::string(arg);
    }
    return std::nullopt;
}

int run(int argc, char** argv) {
    if (const std::optional<std::string> unknown = unknownCommand(argc, argv)) {
        sayAs(escapeForTerminal(tnl::utf16FromUtf8(*unknown)),
              "no such command; the commands are show, check, convert, get, set, delete and diff (see --help)");
        return kUsage;
    }
    CLI::App app{
        "Shows, checks, converts, edits and compares Tarnel dump and text files. FILE - is standard input "
        "(OUT -: standard output)."};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tarnel ") + TARNEL_TOOL_VERSION);
    std::uint32_t codePage = 0;
    app.add_option("--codepage", codePage, "Code page of dumps and text files (1252 or 65001)")
        ->check(CLI::IsMember({1252u, 65001u}));
    ReadOptions readOptions;
    app.add_flag("--lf", readOptions.lf, "Read text files with LF line ends: one item per LF line");
    std::string from;
    app.add_option("--from", from, "Format of the files read, whatever their names (standard input has none)")
        ->check(CLI::IsMember({"dump", "text", "jsonl", "csv"}));

    ShowOptions showOptions;
    CLI::App* showCmd = app.add_subcommand("show", "List the items of a file");
    showCmd->fallthrough();
    showCmd->add_option("FILE", showOptions.file, "File to list (a dump or text file told apart by content)")
        ->required();
    showCmd->add_option("--limit", showOptions.limit, "List at most N items");
    showCmd->add_flag("--json", showOptions.json, "One JSON object a line, as convert --to jsonl writes");

    std::string checkFile;
    CLI::App* checkCmd = app.add_subcommand("check", "Check that a file is well formed; name its first fault");
    checkCmd->fallthrough();
    checkCmd->add_option("FILE", checkFile, "Dump or text file")->required();

    ConvertOptions convertOptions;
    CLI::App* convertCmd = app.add_subcommand("convert", "Convert between dump, text, JSON Lines and CSV");
    convertCmd->fallthrough();
    convertCmd->add_option("IN", convertOptions.in, "Source: its format by extension, else by content")->required();
    convertCmd->add_option("OUT", convertOptions.out, "Target, replaced whole; its format by extension")->required();
    convertCmd->add_option("--to", convertOptions.to, "Target format whatever its name")
        ->check(CLI::IsMember({"dump", "text", "jsonl", "csv"}));
    convertCmd->add_flag("--force", convertOptions.force, "Replace the input itself when OUT is IN");
    convertCmd->add_flag("--lossy", convertOptions.lossy,
                         "Write characters the code page cannot hold as '?' instead of refusing");
    convertCmd->add_option("--key", readOptions.columns.key, "CSV source: the key column (header name or number)");
    convertCmd->add_option("--value", readOptions.columns.value, "CSV source: the value column (name or number)");

    KeyOptions keyOptions;
    CLI::App* getCmd = app.add_subcommand("get", "Print the value under a key of a dump");
    CLI::App* setCmd = app.add_subcommand("set", "Set the value under a key of a dump (made when missing)");
    CLI::App* deleteCmd = app.add_subcommand("delete", "Remove the item under a key of a dump");
    for (CLI::App* cmd : {getCmd, setCmd, deleteCmd}) {
        cmd->fallthrough();
        cmd->add_option("FILE", keyOptions.file, "Dump")->required();
        cmd->add_option("KEY", keyOptions.key, "Key")->required();
    }
    setCmd->add_option("VALUE", keyOptions.value, "Value, as text of its type")->required();
    setCmd->add_option("--type", keyOptions.type, "Type of the value (String, Long, Double, Boolean, Date, ...)");
    setCmd->add_flag("--lossy", keyOptions.lossy, "Write characters the code page cannot hold as '?'");

    DiffOptions diffOptions;
    CLI::App* diffCmd = app.add_subcommand("diff", "Compare two files by key; exit 0 when alike, 1 when not");
    diffCmd->fallthrough();
    diffCmd->add_option("A", diffOptions.a, "First file")->required();
    diffCmd->add_option("B", diffOptions.b, "Second file")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kOk : kUsage;
    }
    if (codePage != 0) tnl::setSystemCodePage(codePage);
    if (!from.empty()) readOptions.from = formatFromWord(from);
    if (!readOptions.columns.key.empty() && readOptions.columns.value.empty()) {
        sayAs("--key", "needs --value: the column that holds the values");
        return kUsage;
    }

    // Anything else that goes wrong (memory, a value the library refuses) is
    // put down to the file being read.
    const std::string& current = *showCmd      ? showOptions.file
                                 : *checkCmd   ? checkFile
                                 : *convertCmd ? convertOptions.in
                                 : *diffCmd    ? diffOptions.a
                                               : keyOptions.file;
    try {
        if (*showCmd) return show(showOptions, readOptions);
        if (*checkCmd) return check(checkFile, readOptions);
        if (*convertCmd) return convert(convertOptions, readOptions);
        if (*getCmd) return get(keyOptions, readOptions);
        if (*setCmd) return set(keyOptions, readOptions);
        if (*deleteCmd) return remove(keyOptions, readOptions);
        return diff(diffOptions, readOptions);
    } catch (const FileFault& f) {
        if (f.file == "--limit") {
            sayAs("--limit", "\"" + showOptions.limit + "\" is not a whole number of 0 or more");
            return kUsage;
        }
        say(f.file, f.what);
        return *diffCmd ? kUsage : f.code;
    } catch (const std::exception& e) {
        say(current, e.what());
    }
    return *diffCmd ? kUsage : kFileFault;
}

// Standard input, output and error each hold a descriptor, so that no file
// the tool opens takes one of their numbers; a closed standard output is
// remembered, and every write to it then fails as it would have.
void holdStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) stdoutClosed = true;
        const int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held != -1 && held != fd) close(held);  // a lower number was free: it is taken by now
    }
#endif
}

}  // namespace
}  // namespace tarnel_tool

int main(int argc, char** argv) {
    tarnel_tool::holdStandardStreams();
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
