// Uses Tarnel the way an application would: adds items with and without
// keys, reads them by key and by position, sorts, saves a dump file and loads
// it into a second instance. Exits 1 when any answer is wrong.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>

namespace {

int failures = 0;

void expectText(const tnl::Variant& got, std::u16string_view expected, const char* what) {
    const std::u16string text = got.toText();
    if (text == expected) return;
    std::fprintf(stderr, "consumer: %s: expected \"%s\", got \"%s\"\n", what, tnl::utf8FromUtf16(expected).c_str(),
                 tnl::utf8FromUtf16(text).c_str());
    ++failures;
}

void expectCount(std::int32_t got, std::int32_t expected, const char* what) {
    if (got == expected) return;
    std::fprintf(stderr, "consumer: %s: expected %d, got %d\n", what, static_cast<int>(expected),
                 static_cast<int>(got));
    ++failures;
}

}  // namespace

int main() {
    tnl::Tarnel fruit;
    fruit.Add(u"pear", u"p");
    fruit.Add(u"apple", u"a");
    fruit.Add(u"fig");        // no key
    fruit[u"c"] = u"cherry";  // a new key appends
    expectCount(fruit.Count(), 4, "count after adding");
    expectText(fruit[u"a"], u"apple", "read by key");
    expectText(fruit[std::int32_t{3}], u"fig", "read by position");
    expectText(fruit.keyForIndex(4), u"c", "key read back");

    fruit.Sort(false);
    expectText(fruit[std::int32_t{1}], u"apple", "first after sorting");
    expectText(fruit[std::int32_t{4}], u"pear", "last after sorting");
    expectText(fruit.keyForIndex(2), u"c", "keys move with their values");

    // A name of its own, so that runs side by side do not meet.
    std::error_code error;
    const std::filesystem::path dump = std::filesystem::temp_directory_path(error) /
                                       ("tarnel-consumer-" + std::to_string(std::random_device{}()) + ".dmp");
    if (error || !fruit.toDumpFile(dump.u16string())) {
        std::fprintf(stderr, "consumer: could not save %s\n", dump.string().c_str());
        return 1;
    }
    tnl::Tarnel loaded;
    expectCount(loaded.fromDumpFile(dump.u16string()), 4, "items loaded");
    std::filesystem::remove(dump, error);
    expectText(loaded[u"p"], u"pear", "loaded value by key");
    expectText(loaded[std::int32_t{3}], u"fig", "loaded value by position");
    expectText(loaded.keyForIndex(3), u"", "keyless item stays keyless");

    if (failures != 0) return 1;
    std::puts("consumer: all answers right");
    return 0;
}
