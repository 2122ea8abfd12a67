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
//   W4 read 10,000 random positions, W5 for-each reading each value's type
//   code, W6 remove every second item by key, W7 overwrite positions 1..n,
//   W8 sort random 8-letter texts, W9 matches by key of two sides sharing half
//   their keys, diff by key, upsert t[key] = v, matches and diff by value; W3
//   and W7 once more through Tarnel's t[i]; the two file formats against one
//   plain write or read of the same bytes, a flat parse of them and Boost
//   sequenced + ordered loading them; and Tarnel alone on items added in key
//   order, in shuffled key order, and shuffled then sorted by value or by key.
//
// Every side is called as its users call it: Tarnel's keys as std::u16string.
//
// The environment variable TARNEL_COMPARE_MEMORY picks how the heap stands
// when a workload starts (bench/compare runs the program once for each):
//   fresh (the default)  as in a process that has just started: an append
//                        workload gives what it freed back to the system
//                        (malloc_trim, untimed) before each iteration;
//   warm                 as a long-running process leaves it: nothing is
//                        trimmed, every iteration reuses the blocks the last
//                        one freed, and a second large container (n keyed
//                        items in a std::list) stays alive beside the one
//                        measured, its allocations interleaved with those of
//                        a twin that was freed, leaving holes for the side
//                        being measured to fill.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/value/Unicode.h>
#include "FilePeers.h"
#include "Peers.h"

namespace {

using bench::data;
using tnl::Variant;

constexpr std::int64_t kSizes[] = {1'000, 100'000, 1'000'000};
constexpr std::int32_t kRandomReads = 10'000;
// The order workloads run where the layout shows: large sizes.
constexpr std::int64_t kOrderSizes[] = {100'000, 1'000'000};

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

std::size_t sizeOf(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

// --- Fresh or warm memory -------------------------------------------------------------

enum class Memory { fresh, warm };

Memory memoryMode() {
    static const Memory mode = [] {
        const char* chosen = std::getenv("TARNEL_COMPARE_MEMORY");
        const std::string name = chosen == nullptr ? "fresh" : chosen;
        if (name == "fresh") return Memory::fresh;
        if (name == "warm") return Memory::warm;
        std::fprintf(stderr, "TARNEL_COMPARE_MEMORY is fresh or warm, not '%s'\n", name.c_str());
        std::exit(2);
    }();
    return mode;
}

// Fresh memory gives back what the last iteration freed; warm memory keeps it.
void trimIfFresh() {
    if (memoryMode() == Memory::fresh) ::malloc_trim(0);
}

// The second container of warm memory, made anew for each benchmark (tag:
// its full name) before the workload builds its own input: its nodes and
// keys alternate in the heap with those of a twin freed at once.
void warmHeap(const std::string& tag, std::size_t n) {
    using Entries = std::list<std::pair<std::u16string, Variant>>;
    static std::string madeFor;
    static std::unique_ptr<Entries> alive;
    if (madeFor == tag) return;
    alive.reset();
    auto kept = std::make_unique<Entries>();
    Entries freed;
    for (std::size_t i = 0; i < n; ++i) {
        kept->emplace_back(data().keys[i], data().values[i]);
        freed.emplace_back(data().keys[i], data().values[i]);
    }
    alive = std::move(kept);
    madeFor = tag;
}

// --- Workloads ---------------------------------------------------------------------

// In fresh memory what a run frees goes back to the system before the next
// (malloc_trim, untimed), so no side appends into blocks another run just left
// warm in the allocator's lists and the cache; in warm memory it does.
template <class S>
void appendKeyed(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    data();
    trimIfFresh();
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<S>();
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) s->append(i, data().values[i]);
        state.PauseTiming();
        s.reset();
        trimIfFresh();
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

template <class S, auto read>
void readPositions(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    S& s = standard<S>(n);
    for (auto _ : state) {
        for (std::int32_t p = 1; p <= static_cast<std::int32_t>(n); ++p) {
            Variant v = std::invoke(read, s, p);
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

// Each value's type code read, so that every side really reaches the value.
template <class S>
void forEachOn(benchmark::State& state, const S& s, std::size_t n) {
    for (auto _ : state) {
        std::uint64_t types = 0;
        s.forEach([&types](const Variant& v) { types += static_cast<std::uint16_t>(v.type()); });
        benchmark::DoNotOptimize(types);
    }
    countItems(state, static_cast<std::int64_t>(n));
}

template <class S>
void forEachValue(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    forEachOn(state, standard<S>(n), n);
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

template <class S, auto write>
void overwritePositions(benchmark::State& state) {
    const std::size_t n = sizeOf(state);
    S& s = standard<S>(n);
    for (auto _ : state) {
        for (std::int32_t p = 1; p <= static_cast<std::int32_t>(n); ++p)
            std::invoke(write, s, p, data().values[static_cast<std::size_t>(p - 1)]);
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

// The files of one run, removed when it ends.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() : path(std::filesystem::temp_directory_path() / ("tarnel-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

std::filesystem::path scratchDir() {
    static const ScratchDir dir;
    return dir.path;
}

std::u16string pathText(const std::filesystem::path& p) {
    return tnl::utf16FromUtf8(p.string());
}

enum class Format { text, dump };

const char* extension(Format f) {
    return f == Format::text ? ".txt" : ".dmp";
}

bool save(tnl::Tarnel& t, Format f, const std::u16string& path) {
    return f == Format::text ? t.toTextFile(path) : t.toDumpFile(path);
}

std::string readWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    std::string bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    ::lseek(fd, 0, SEEK_SET);
    const auto got = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (got != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("short read of " + path.string());
    return bytes;
}

void writeWhole(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string());
}

// The file that Tarnel writes for the standard n items, made once per size.
std::string fileBytes(Format f, std::size_t n) {
    const std::filesystem::path path = scratchDir() / (std::string("reference") + extension(f));
    auto t = bench::TarnelSide();
    for (std::size_t i = 0; i < n; ++i) t.append(i, data().values[i]);
    if (!save(t.tarnel(), f, pathText(path))) throw std::runtime_error("the reference save failed");
    return readWhole(path);
}

// That file under a name of the workload's own.
std::filesystem::path placedFile(Format f, std::size_t n, const char* name) {
    const std::filesystem::path file = scratchDir() / (std::string(name) + extension(f));
    writeWhole(file, fileBytes(f, n));
    return file;
}

void saveOn(benchmark::State& state, bench::TarnelSide& s, Format f, std::size_t n) {
    const std::u16string path = pathText(scratchDir() / (std::string("tarnel") + extension(f)));
    for (auto _ : state) {
        if (!save(s.tarnel(), f, path)) state.SkipWithError("save failed");
    }
    countItems(state, static_cast<std::int64_t>(n));
}

void saveTarnel(benchmark::State& state, Format f) {
    const std::size_t n = sizeOf(state);
    saveOn(state, standard<bench::TarnelSide>(n), f, n);
}

// Loads the file n times over with load(path), which returns what a user then
// holds; right(held) checks the count and a sampled item. Making the empty
// side and destroying what was loaded are not timed.
template <class Load, class Right>
void loadWith(benchmark::State& state, Format f, const char* name, Load load, Right right) {
    const std::size_t n = sizeOf(state);
    const std::filesystem::path file = placedFile(f, n, name);
    for (auto _ : state) {
        auto held = load(file);
        state.PauseTiming();
        if (!right(*held, n)) state.SkipWithError("the load gave another count or item");
        held.reset();
        state.ResumeTiming();
    }
    countItems(state, static_cast<std::int64_t>(n));
}

// What item i loads as: its key and the text of its value.
bool sampleRight(const std::u16string& key, const Variant& value, std::size_t i) {
    return key == data().keys[i] && value.isText() && value.asString() == data().values[i].toText();
}

void loadTarnel(benchmark::State& state, Format f) {
    const std::u16string path = pathText(scratchDir() / (std::string("load") + extension(f)));
    loadWith(
        state, f, "load",
        [f, &state, &path](const std::filesystem::path&) {
            state.PauseTiming();
            auto t = std::make_unique<tnl::Tarnel>();
            state.ResumeTiming();
            if (f == Format::text)
                t->fromTextFile(path);
            else
                t->fromDumpFile(path);
            return t;
        },
        [f](const tnl::Tarnel& t, std::size_t n) {
            const auto at = static_cast<std::int32_t>(n / 2);
            const std::u16string key = f == Format::text ? data().keys[n / 2] : t.keyForIndex(at + 1);
            return t.Count() == static_cast<std::int32_t>(n) && sampleRight(key, t.ValueAt(at + 1), n / 2);
        });
}

void loadFlat(benchmark::State& state, Format f) {
    if (f == Format::dump) {
        loadWith(
            state, f, "flat",
            [](const std::filesystem::path& file) {
                return std::make_unique<std::vector<std::pair<std::u16string, Variant>>>(
                    bench::files::flatDump(readWhole(file)));
            },
            [](const std::vector<std::pair<std::u16string, Variant>>& items, std::size_t n) {
                return items.size() == n && sampleRight(items[n / 2].first, items[n / 2].second, n / 2);
            });
    } else {
        loadWith(
            state, f, "flat",
            [](const std::filesystem::path& file) {
                return std::make_unique<std::vector<Variant>>(bench::files::flatText(readWhole(file)));
            },
            [](const std::vector<Variant>& items, std::size_t n) {
                return items.size() == n && sampleRight(data().keys[n / 2], items[n / 2], n / 2);
            });
    }
}

#ifdef TARNEL_BENCH_HAVE_BOOST
// A text file's lines have no keys, and an ordered_unique index holds one
// empty key at most: the lines go into a sequenced + ordered_non_unique
// container, appended at the end.
using KeylessLines = boost::multi_index_container<
    bench::MultiEntry,
    boost::multi_index::indexed_by<boost::multi_index::sequenced<>,
                                   boost::multi_index::ordered_non_unique<boost::multi_index::member<
                                       bench::MultiEntry, std::u16string, &bench::MultiEntry::key>>>>;

void loadSequencedOrdered(benchmark::State& state, Format f) {
    if (f == Format::dump) {
        loadWith(
            state, f, "peer",
            [](const std::filesystem::path& file) {
                auto c = std::make_unique<bench::SequencedOrdered>();
                bench::files::forEachDumpRecord(
                    readWhole(file), [](std::size_t) {},
                    [&c](std::u16string&& key, Variant&& value) {
                        c->appendEntry(bench::MultiEntry{std::move(key), std::move(value)});
                    });
                return c;
            },
            [](bench::SequencedOrdered& c, std::size_t n) {
                const Variant* v = c.findValue(data().keys[n / 2]);
                return c.size() == n && v != nullptr && sampleRight(data().keys[n / 2], *v, n / 2);
            });
    } else {
        loadWith(
            state, f, "peer",
            [](const std::filesystem::path& file) {
                auto c = std::make_unique<KeylessLines>();
                bench::files::forEachTextLine(readWhole(file), [&c](std::string_view line) {
                    c->push_back(bench::MultiEntry{{}, Variant(bench::files::textOf(line))});
                });
                return c;
            },
            [](const KeylessLines& c, std::size_t n) {
                return c.size() == n && sampleRight(data().keys[n - 1], c.back().value, n - 1);
            });
    }
}
#endif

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
    const std::filesystem::path path = placedFile(f, n, "plainread");
    for (auto _ : state) {
        const std::string bytes = readWhole(path);
        benchmark::DoNotOptimize(bytes.data());
    }
    countItems(state, static_cast<std::int64_t>(n));
}

// --- Tarnel alone: the order items were added in -----------------------------------------
// n keyed items added in key order, or in shuffled key order and left so or
// then sorted by value (ascending: the values follow the keys) or by key; all
// but the second end in the same order, so only where the items lie differs.

enum class Order { inOrder, shuffled, shuffledSort, shuffledSortedByKey };

const char* orderName(Order o) {
    switch (o) {
        case Order::inOrder:
            return "in_order";
        case Order::shuffled:
            return "shuffled";
        case Order::shuffledSort:
            return "shuffled_sort";
        case Order::shuffledSortedByKey:
            return "shuffled_sorted_by_key";
    }
    return "";
}

bench::TarnelSide& addedIn(Order o, std::size_t n) {
    return cached<bench::TarnelSide>(std::string("order/") + orderName(o) + "/" + std::to_string(n), [o, n] {
        auto s = std::make_unique<bench::TarnelSide>();
        if (o == Order::inOrder) {
            for (std::size_t i = 0; i < n; ++i) s->append(i, data().values[i]);
            return s;
        }
        for (const std::size_t i : shuffled(n)) s->append(i, data().values[i]);
        if (o == Order::shuffledSort) s->tarnel().Sort(false);
        if (o == Order::shuffledSortedByKey) s->tarnel().SortedByKey();
        return s;
    });
}

void orderForEach(benchmark::State& state, Order o) {
    forEachOn(state, addedIn(o, sizeOf(state)), sizeOf(state));
}

void orderValueAt(benchmark::State& state, Order o) {
    const std::size_t n = sizeOf(state);
    const tnl::Tarnel& t = addedIn(o, n).tarnel();
    for (auto _ : state) {
        for (std::int32_t p = 1; p <= static_cast<std::int32_t>(n); ++p) {
            Variant v = t.ValueAt(p);
            benchmark::DoNotOptimize(v);
        }
    }
    countItems(state, static_cast<std::int64_t>(n));
}

void orderSave(benchmark::State& state, Order o, Format f) {
    saveOn(state, addedIn(o, sizeOf(state)), f, sizeOf(state));
}

// --- Registration --------------------------------------------------------------------

bool timedByWall(const std::string& workload) {
    return workload.starts_with("load_") || workload.find("save_") != std::string::npos;
}

void add(const std::string& workload, const std::string& side, std::int64_t n,
         const std::function<void(benchmark::State&)>& fn) {
    const std::string name = workload + "/" + side;
    const auto prepared = [fn, tag = name + "/" + std::to_string(n)](benchmark::State& state) {
        data();
        if (memoryMode() == Memory::warm) warmHeap(tag, sizeOf(state));
        fn(state);
    };
    auto* b = benchmark::RegisterBenchmark(name.c_str(), prepared)->Arg(n)->Unit(benchmark::kMicrosecond);
    if (timedByWall(workload)) b->UseRealTime();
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
            add("W3_read_positions", side, n, readPositions<S, &S::valueAt>);
            add("W4_random_positions", side, n, readRandomPositions<S>);
            add("W5_for_each", side, n, forEachValue<S>);
            add("W7_overwrite_positions", side, n, overwritePositions<S, &S::setValueAt>);
            if constexpr (std::is_same_v<S, bench::TarnelSide>) {
                add("W3_read_positions_t[i]", side, n, readPositions<S, &S::valueAtByIndex>);
                add("W7_overwrite_positions_t[i]", side, n, overwritePositions<S, &S::setValueAtByIndex>);
            }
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

// What the report needs to know of the run: the memory mode, and whether
// this system gives huge pages to a program that asks (madvise) or to all.
std::string hugePagePolicy() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('['), close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? "unknown"
                                                                   : line.substr(open + 1, close - open - 1);
}

const bool registered = [] {
    benchmark::AddCustomContext("tarnel_memory", memoryMode() == Memory::warm ? "warm" : "fresh");
    benchmark::AddCustomContext("transparent_huge_pages", hugePagePolicy());
    bench::forEachSide(RegisterSide{});
    for (const std::int64_t n : kSizes) {
        for (const Format f : {Format::text, Format::dump}) {
            const std::string kind = f == Format::text ? "text" : "dump";
            add("save_" + kind, "tarnel", n, [f](benchmark::State& s) { saveTarnel(s, f); });
            add("save_" + kind, "plain_write", n, [f](benchmark::State& s) { plainWrite(s, f, false); });
            add("save_" + kind, "plain_write_fsync", n, [f](benchmark::State& s) { plainWrite(s, f, true); });
            add("load_" + kind, "tarnel", n, [f](benchmark::State& s) { loadTarnel(s, f); });
            add("load_" + kind, "plain_read", n, [f](benchmark::State& s) { plainRead(s, f); });
            add("load_" + kind, "flat_parse", n, [f](benchmark::State& s) { loadFlat(s, f); });
#ifdef TARNEL_BENCH_HAVE_BOOST
            add("load_" + kind, bench::SequencedOrdered::name, n,
                [f](benchmark::State& s) { loadSequencedOrdered(s, f); });
#endif
        }
    }
    for (const std::int64_t n : kOrderSizes) {
        for (const Order o : {Order::inOrder, Order::shuffled, Order::shuffledSort, Order::shuffledSortedByKey}) {
            const std::string side = std::string("tarnel_") + orderName(o);
            add("order_for_each", side, n, [o](benchmark::State& s) { orderForEach(s, o); });
            add("order_value_at", side, n, [o](benchmark::State& s) { orderValueAt(s, o); });
            add("order_save_dump", side, n, [o](benchmark::State& s) { orderSave(s, o, Format::dump); });
            add("order_save_text", side, n, [o](benchmark::State& s) { orderSave(s, o, Format::text); });
        }
    }
    return true;
}();

}  // namespace
