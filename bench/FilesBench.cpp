// Benchmarks of the two file formats on the standard items (keys "k" and seven
// digits, values Long i) beside their physical limits: one plain write plus
// fsync of the bytes the save writes, and a flat parse of the file a load
// reads (read it whole, then build a vector of key and value pairs for a dump,
// of text values for a text file). Wall time, since a save mostly waits.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>

#include "StandardItems.h"

namespace {

using tnl::Tarnel;
using tnl::Variant;

enum class Format { text, dump };

// The directory is made once, on the first call. The process id in its name keeps two runs at the
// same time from writing over each other's files.
std::filesystem::path scratch(const std::string& name) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tarnel-files-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir / name;
}

std::u16string pathText(const std::filesystem::path& p) {
    return tnl::utf16FromUtf8(p.string());
}

// The standard n items, built once per size.
const Tarnel& standard(std::int64_t n) {
    return bench::itemsOnce(
        n, [](std::int64_t i, const std::u16string&) { return Variant(static_cast<std::int32_t>(i)); });
}

bool save(const Tarnel& t, Format f, const std::u16string& path) {
    return f == Format::text ? t.toTextFile(path) : t.toDumpFile(path);
}

std::string readWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    // Seeking to the end returns the file's size, so the string is allocated once at full length.
    // The offset must then go back to 0, or the read would start at the end and get nothing.
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    ::lseek(fd, 0, SEEK_SET);
    const auto got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    // A short read is dropped whole, so a partial file is not handed back.
    if (got != static_cast<ssize_t>(bytes.size())) bytes.clear();
    return bytes;
}

// The file Tarnel writes for the standard n items.
std::filesystem::path savedFile(Format f, std::int64_t n) {
    const std::filesystem::path path =
        scratch(std::string("ref-") + std::to_string(n) + (f == Format::text ? ".txt" : ".dmp"));
    // Written on first use and then reused, so the load, the flat parse and the plain write at one
    // size all start from the same bytes.
    if (!std::filesystem::exists(path)) save(standard(n), f, pathText(path));
    return path;
}

void BM_Save(benchmark::State& state, Format f) {
    const Tarnel& t = standard(state.range(0));
    const std::u16string path = pathText(scratch(f == Format::text ? "save.txt" : "save.dmp"));
    for (auto _ : state) {
        if (!save(t, f, path)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The bytes are read before the loop, so only open, write, fsync and close are timed. O_TRUNC
// makes each iteration write the file from empty.
void BM_PlainWriteFsync(benchmark::State& state, Format f) {
    const std::string bytes = readWhole(savedFile(f, state.range(0)));
    const std::filesystem::path path = scratch(f == Format::text ? "plain.txt" : "plain.dmp");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        ::fsync(fd);
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load(benchmark::State& state, Format f) {
    const std::u16string path = pathText(savedFile(f, state.range(0)));
    for (auto _ : state) {
        // Creating and destroying the collection happens with the clock stopped, which leaves the
        // load itself in the measured time.
        state.PauseTiming();
        auto t = std::make_unique<Tarnel>();
        state.ResumeTiming();
        const std::int32_t count = f == Format::text ? t->fromTextFile(path) : t->fromDumpFile(path);
        // Both loaders return the number of items, so a failed or partial load is reported as an
        // error and not as a fast result.
        if (count != state.range(0)) state.SkipWithError("load gave another count");
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A dump of the standard items added in a shuffled order, so that its keys
// come out of order and a load needs the hash index from the second record on.
std::filesystem::path shuffledDump(std::int64_t n) {
    const std::filesystem::path path = scratch("shuffled-" + std::to_string(n) + ".dmp");
    if (std::filesystem::exists(path)) return path;
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    Tarnel t;
    for (const std::int64_t i : order) t.Add(Variant(static_cast<std::int32_t>(i)), bench::itemKey(i));
    save(t, Format::dump, pathText(path));
    return path;
}

void BM_LoadDumpOutOfOrder(benchmark::State& state) {
    const std::u16string path = pathText(shuffledDump(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<Tarnel>();
        state.ResumeTiming();
        if (t->fromDumpFile(path) != state.range(0)) state.SkipWithError("load gave another count");
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Little-endian fields, as the dump holds them.
template <class U>
U field(const char* at) {
    // Built byte by byte, so it works at any alignment and on any host byte order: the bytes A0 86
    // 01 00 give 0x000186A0, which is 100,000. Going through unsigned char stops bytes from 0x80
    // up from being sign-extended into the higher bits.
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i)
        value = static_cast<U>(value | static_cast<U>(static_cast<U>(static_cast<unsigned char>(at[i])) << (8 * i)));
    return value;
}

// A flat parse of the bytes the standard items give: ASCII keys widened, the
// Long values as Longs; only the kinds those files hold are read.
void BM_FlatParseDump(benchmark::State& state) {
    const std::filesystem::path path = savedFile(Format::dump, state.range(0));
    for (auto _ : state) {
        std::vector<std::pair<std::u16string, Variant>> items;
        const std::string bytes = readWhole(path);
        const char* at = bytes.data();
        const char* const end = at + bytes.size();
        // The file holds the count less one, so 100,000 items are stored as 99,999. The count only
        // sizes the vector; the loop below runs until the bytes end.
        const std::uint32_t count = field<std::uint32_t>(at) + 1;
        at += 4;
        items.reserve(count);
        while (at < end) {
            const std::uint16_t keyLength = field<std::uint16_t>(at);
            // The length counts bytes, one per ASCII character. A standard record takes 2 + 8 + 2
            // + 4 = 16 bytes, so 100,000 items make a file of 1,600,004 bytes.
            std::u16string key(at + 2, at + 2 + keyLength);
            at += 2 + keyLength;
            const std::uint16_t type = field<std::uint16_t>(at);
            at += 2;
            // Only the 4-byte value of type 3 is understood. Another type could have another
            // length, and the start of the next record would be lost.
            if (type != 3) {
                state.SkipWithError("another kind of value");
                break;
            }
            items.emplace_back(std::move(key), Variant(static_cast<std::int32_t>(field<std::uint32_t>(at))));
            at += 4;
        }
        benchmark::DoNotOptimize(items.data());
        // The keys and values are destroyed with the clock stopped, in line with BM_Load.
        state.PauseTiming();
        items = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FlatParseText(benchmark::State& state) {
    const std::filesystem::path path = savedFile(Format::text, state.range(0));
    for (auto _ : state) {
        std::vector<Variant> items;
        const std::string bytes = readWhole(path);
        std::size_t from = 0;
        // With <= a file that ends in CR LF gives a last empty line, and an empty file gives one
        // empty line. For "0", CR LF, "1" (4 bytes) from goes 0, 3, 6: two items, and 6 > 4 ends
        // the loop.
        while (from <= bytes.size()) {
            std::size_t to = bytes.find("\r\n", from);
            if (to == std::string::npos) to = bytes.size();
            items.emplace_back(std::u16string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(to)));
            from = to + 2;
        }
        benchmark::DoNotOptimize(items.data());
        state.PauseTiming();
        items = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each Arg reaches the benchmark as state.range(0), the item count. Real time is needed because
// waiting in fsync uses hardly any CPU time.
void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Save, text, Format::text)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PlainWriteFsync, text, Format::text)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Save, dump, Format::dump)->Apply(sizes);
BENCHMARK_CAPTURE(BM_PlainWriteFsync, dump, Format::dump)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Load, text, Format::text)->Apply(sizes);
BENCHMARK(BM_FlatParseText)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Load, dump, Format::dump)->Apply(sizes);
BENCHMARK(BM_FlatParseDump)->Apply(sizes);
BENCHMARK(BM_LoadDumpOutOfOrder)->Apply(sizes);

}  // namespace
