// Tarnel against the structures users would pick instead (bench/Peers.h), on
// the same keys, values and workloads, at 1,000, 100,000 and 1,000,000 items,
// in one run so that the ratios are fair. Names read "workload/side/n"; every
// benchmark reports the counter "items" (items handled per iteration), so
// bench/compare can print the time per item: CPU time for the in-memory
// workloads, which a busy machine disturbs less, and wall time for the files,
// whose cost is mostly waiting. Building the input and destroying what a
// workload leaves behind are not timed.
//
//   W1 append keyed, W2 look up every key (shuffled), W3 read positions 1..n,
//   W4 read 10,000 random positions, W5 for-each, W6 remove every second item
//   by key, W7 overwrite positions 1..n, W8 sort random 8-letter texts,
//   W9 matches by key of two sides sharing half their keys, diff by key,
//   upsert t[key] = v, matches and diff by value, and the two file formats against one plain
//   write or read of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/value/Unicode.h>
#include "Peers.h"

namespace {

using bench::data;
using tnl::Variant;

constexpr std::int64_t kSizes[] = {1'000, 100'000, 1'000'000};
constexpr std::int32_t kRandomReads = 10'000;

void countItems(benchmark::State& state, std::int64_t perIteration) {
    state.counters["items"] = static_cast<double>(perIteration);
    state.SetItemsProcessed(state.iterations() * perIteration);
}

// One built input kept between the runs Google Benchmark makes of the same
// benchmark (it calls each several times while it picks an iteration count).
// A new tag frees the old input first, so memory holds one input at a time.
template <class T>
T& cached(const std::string& tag, const std::function<std::unique_ptr<T>()>& make) {
    static std::string slotTag;
    static std::shared_ptr<void> slot;
    if (slotTag != tag || !slot) {
        slot.reset();
        std::shared_ptr<T> made(make().release());
        slot = made;
        slotTag = tag;
    }
    return *static_cast<T*>(slot.get());
}

template <class S>
std::unique_ptr<S> build(std::size_t first, std::size_t n) {
    auto s = std::make_unique<S>();
    for (std::size_t i = first; i < first + n; ++i) s->append(i, data().values[i]);
    return s;
}

template <class S>
S& standard(std::size_t n) {
    return cached<S>(std::string(S::name) + "/" + std::to_string(n), [n] { return build<S>(0, n); });
}

template <class S>
struct Pair {
    std::unique_ptr<S> a;
    std::unique_ptr<S> b;
};

// Two sides of n items, the second starting at n / 2: half their keys and
// half their values are shared.
template <class S>
Pair<S>& overlapping(std::size_t n) {
    return cached<Pair<S>>(std::string(S::name) + "/pair/" + std::to_string(n), [n] {
        auto p = std::make_unique<Pair<S>>();
        p->a = build<S>(0, n);
        p->b = build<S>(n / 2, n);
        return p;
    });
}

std::vector<std::size_t> shuffled(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    return order;
}

std::size_t sizeOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// --- Workloads ---------------------------------------------------------------------

template <class S>
void appendKeyed(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    data();
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<S>();
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) s->append(i, data().values[i]);
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void lookupShuffled(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    const S& s = standard<S>(n);
    const std::vector<std::size_t> order = shuffled(n);
    for (auto _ : state) {
        for (const std::size_t i : order) {
            Variant v = s.lookup(i);
            benchmark::DoNotOptimize(v);
        }
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void readPositions(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    S& s = standard<S>(n);
    for (auto _ : state) {
        for (std::int32_t p = 1; p <= static_cast<std::int32_t>(n); ++p) {
            Variant v = s.valueAt(p);
            benchmark::DoNotOptimize(v);
        }
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void readRandomPositions(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    S& s = standard<S>(n);
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> pick(1, static_cast<std::int32_t>(n));
    std::vector<std::int32_t> positions(kRandomReads);
    for (auto& p : positions) p = pick(rng);
    for (auto _ : state) {
        for (const std::int32_t p : positions) {
            Variant v = s.valueAt(p);
            benchmark::DoNotOptimize(v);
        }
    }
    countItems(state, kRandomReads);
}

template <class S>
void forEachValue(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    const S& s = standard<S>(n);
    for (auto _ : state) {
        s.forEach([](const Variant& v) { benchmark::DoNotOptimize(&v); });
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void removeEverySecond(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    data();
    for (auto _ : state) {
        state.PauseTiming();
        auto s = build<S>(0, n);
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; i += 2) s->removeKey(i);
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n / 2));
}

template <class S>
void overwritePositions(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    S& s = standard<S>(n);
    for (auto _ : state) {
        for (std::int32_t p = 1; p <= static_cast<std::int32_t>(n); ++p)
            s.setValueAt(p, data().values[static_cast<std::size_t>(p - 1)]);
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void sortTexts(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    const std::vector<Variant> texts = bench::randomTexts(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<S>();
        for (std::size_t i = 0; i < n; ++i) s->append(i, texts[i]);
        state.ResumeTiming();
        s->sortByValue();
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S, class Op>
void twoSides(benchmark::State& state, Op op) {
    const std::size_t n = sizeOf(state);
    Pair<S>& p = overlapping<S>(n);
    for (auto _ : state) {
        auto result = std::make_unique<S>(op(*p.a, *p.b));
        benchmark::DoNotOptimize(result->size());
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void matchesByKey(benchmark::State& state) {
    twoSides<S>(state, [](const S& a, const S& b) { return a.matchesByKey(b); });
}
template <class S>
void diffByKey(benchmark::State& state) {
    twoSides<S>(state, [](const S& a, const S& b) { return a.diffByKey(b); });
}
template <class S>
void matchesByValue(benchmark::State& state) {
    twoSides<S>(state, [](const S& a, const S& b) { return a.matchesByValue(b); });
}
template <class S>
void diffByValue(benchmark::State& state) {
    twoSides<S>(state, [](const S& a, const S& b) { return a.diffByValue(b); });
}

// n upserts in shuffled key order on a side holding the even keys: half
// overwrite a value, half append an item.
template <class S>
void upsert(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    const std::vector<std::size_t> order = shuffled(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<S>();
        for (std::size_t i = 0; i < n; i += 2) s->append(i, data().values[i]);
        state.ResumeTiming();
        for (const std::size_t i : order) s->upsert(i, data().values[i]);
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

// --- Files -----------------------------------------------------------------------------

std::filesystem::path scratchDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tarnel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::u16string pathText(const std::filesystem::path& p) { return tnl::utf16FromUtf8(p.string()); }

enum class Format { text, dump };

const char* extension(Format f) { return f == Format::text ? ".txt" : ".dmp"; }

bool save(tnl::Tarnel& t, Format f, const std::u16string& path) {
    return f == Format::text ? t.toTextFile(path) : t.toDumpFile(path);
}

// The file that Tarnel writes for the standard n items, made once per size.
std::string fileBytes(Format f, std::size_t n) {
    const std::filesystem::path path = scratchDir() / (std::string("reference") + extension(f));
    auto t = bench::TarnelSide();
    for (std::size_t i = 0; i < n; ++i) t.append(i, data().values[i]);
    if (!save(t.tarnel(), f, pathText(path))) throw std::runtime_error("the reference save failed");
    std::string bytes(std::filesystem::file_size(path), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY);
    const auto got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("the reference read failed");
    return bytes;
}

void saveTarnel(benchmark::State& state, Format f) {
    const std::size_t n = sizeOf(state);
    bench::TarnelSide& s = standard<bench::TarnelSide>(n);
    const std::u16string path = pathText(scratchDir() / (std::string("tarnel") + extension(f)));
    for (auto _ : state) {
        if (!save(s.tarnel(), f, path)) state.SkipWithError("save failed");
    }
    countItems(state, static_cast<std::int64_t>(n));
}

void loadTarnel(benchmark::State& state, Format f) {
    const std::size_t n = sizeOf(state);
    const std::filesystem::path file = scratchDir() / (std::string("load") + extension(f));
    {
        const std::string bytes = fileBytes(f, n);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    const std::u16string path = pathText(file);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<tnl::Tarnel>();
        state.ResumeTiming();
        const std::int32_t count = f == Format::text ? t->fromTextFile(path) : t->fromDumpFile(path);
        if (count != static_cast<std::int32_t>(n)) state.SkipWithError("load gave another count");
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

// The physical limit: the same bytes in one write (optionally made durable,
// as Tarnel's saves are) or read back in one read.
void plainWrite(benchmark::State& state, Format f, bool durable) {
    const std::size_t n = sizeOf(state);
    const std::string bytes = fileBytes(f, n);
    const std::filesystem::path path = scratchDir() / (std::string("plain") + extension(f));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("write failed");
        if (durable) ::fsync(fd);
        ::close(fd);
    }
    countItems(state, static_cast<std::int64_t>(n));
}

void plainRead(benchmark::State& state, Format f) {
    const std::size_t n = sizeOf(state);
    const std::filesystem::path path = scratchDir() / (std::string("plainread") + extension(f));
    {
        const std::string bytes = fileBytes(f, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        ::lseek(fd, 0, SEEK_SET);
        if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("read failed");
        ::close(fd);
        benchmark::DoNotOptimize(bytes.data());
    }
    countItems(state, static_cast<std::int64_t>(n));
}

// --- Registration --------------------------------------------------------------------

void add(const std::string& workload, const std::string& side, std::int64_t n,
         const std::function<void(benchmark::State&)>& fn) {
    auto* b = benchmark::RegisterBenchmark((workload + "/" + side).c_str(), fn)->Arg(n)->Unit(benchmark::kMicrosecond);
    if (workload.starts_with("save_") || workload.starts_with("load_")) b->UseRealTime();
}

template <class S>
bool erasesInConstantTime() {
    return std::is_same_v<S, bench::TarnelSide> || std::is_same_v<S, bench::MapList>
#ifdef TARNEL_BENCH_HAVE_BOOST
           || std::is_same_v<S, bench::SequencedOrdered>
#endif
        ;
}

struct RegisterSide {
    template <class S>
    void operator()() const {
        const std::string side = S::name;
        for (const std::int64_t n : kSizes) {
            // Consecutive workloads share one built input (see cached).
            add("W2_lookup", side, n, lookupShuffled<S>);
            add("W3_read_positions", side, n, readPositions<S>);
            add("W4_random_positions", side, n, readRandomPositions<S>);
            add("W5_for_each", side, n, forEachValue<S>);
            add("W7_overwrite_positions", side, n, overwritePositions<S>);
            add("W1_append", side, n, appendKeyed<S>);
            // Erasing from the middle of an array is O(n) per item, O(n^2) in
            // all: the array-backed peers run the smallest size only.
            if (erasesInConstantTime<S>() || n <= 1'000) add("W6_remove_by_key", side, n, removeEverySecond<S>);
            add("W8_sort_texts", side, n, sortTexts<S>);
            add("upsert", side, n, upsert<S>);
            add("W9_matches_by_key", side, n, matchesByKey<S>);
            add("diff_by_key", side, n, diffByKey<S>);
            if (n <= 100'000) {
                add("matches_by_value", side, n, matchesByValue<S>);
                add("diff_by_value", side, n, diffByValue<S>);
            }
        }
    }
};

const bool registered = [] {
    bench::forEachSide(RegisterSide{});
    for (const std::int64_t n : kSizes) {
        for (const Format f : {Format::text, Format::dump}) {
            const std::string kind = f == Format::text ? "text" : "dump";
            add("save_" + kind, "tarnel", n, [f](benchmark::State& s) { saveTarnel(s, f); });
            add("save_" + kind, "plain_write", n, [f](benchmark::State& s) { plainWrite(s, f, false); });
            add("save_" + kind, "plain_write_fsync", n, [f](benchmark::State& s) { plainWrite(s, f, true); });
            add("load_" + kind, "tarnel", n, [f](benchmark::State& s) { loadTarnel(s, f); });
            add("load_" + kind, "plain_read", n, [f](benchmark::State& s) { plainRead(s, f); });
        }
    }
    return true;
}();

}  // namespace
