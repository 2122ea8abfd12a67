// The tour of Tarnel that the tutorial page quotes: adding, reading by key
// and by position, sorting, set operations and the two files.
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Expect.h"

//! [include]
#include <tarnel/Tarnel.h>  // the one header a program needs
//! [include]

int main() {
    using namespace tnl;

    //! [add]
    Tarnel stock;
    stock.Add(u"apples", u"a");   // the value "apples" under the key "a"
    stock.Add(12, u"n");          // any Variant: numbers, text, dates, objects
    stock.Add(u"loose");          // an item without a key
    stock.Add(u"figs", u"f", 1);  // before position 1
    stock[u"p"] = u"pears";       // assigning to a new key appends
    //! [add]
    EXPECT(stock.Count() == 5);

    //! [read]
    Variant byKey = stock[u"a"];                // "apples"
    Variant byPosition = stock[2];              // "apples" again: positions are 1-based, figs is first
    std::u16string key = stock.keyForIndex(2);  // "a": keys can be read back
    bool known = stock.keyExists(u"n");         // true
    stock[3] = 13;                              // overwrites the 12 in place
    std::u16string values;
    for (const Variant& v : stock) values += v.toText() + u" ";  // first to last
    //! [read]
    EXPECT(byKey.toText() == u"apples");
    EXPECT(byPosition.toText() == u"apples");
    EXPECT(key == u"a");
    EXPECT(known);
    EXPECT(values == u"figs apples 13 loose pears ");

    //! [errors]
    try {
        Variant absent = stock[u"zz"];
    } catch (const RaisedError& e) {
        // e.number() is 5: no item has that key; e.what() says so in UTF-8
        EXPECT(e.number() == errInvalidArgument);
    }
    //! [errors]

    //! [sort]
    stock.Sort(false);                            // by value, ascending: numbers before text
    std::u16string first = stock[1].toText();     // "13"
    stock.SortedByKey();                          // by key, keyless items first
    std::u16string keyed = stock.keyForIndex(2);  // "a"
    //! [sort]
    EXPECT(first == u"13");
    EXPECT(keyed == u"a");

    //! [sets]
    Tarnel other;
    other.Add(u"pears", u"p");
    other.Add(u"plums", u"q");
    // by key (true) or by value (false)
    std::shared_ptr<Tarnel> both = stock.findMatches(other, true);  // pears
    std::shared_ptr<Tarnel> onlyHere = stock.diff(other, true);     // the other four
    //! [sets]
    EXPECT(both->Count() == 1 && (*both)[1].toText() == u"pears");
    EXPECT(onlyHere->Count() == 4);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnel-tour-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directory(folder);
    const std::u16string path = (folder / "stock.dmp").u16string();
    //! [files]
    bool saved = stock.toDumpFile(path);  // keys and values; the old file replaced in one step
    Tarnel loaded;
    std::int32_t count = loaded.fromDumpFile(path);  // all or nothing: 5 items, values as text
    std::u16string again = loaded[u"a"].toText();    // "apples"
    //! [files]
    EXPECT(saved);
    EXPECT(count == 5);
    EXPECT(again == u"apples");
    std::filesystem::remove_all(folder);

    //! [version]
    // The headers' version, and the library's: the same unless a program meets
    // another build of the library than the one it was compiled against.
    static_assert(TARNEL_VERSION >= 200, "needs Tarnel 0.2 or later");
    std::string_view running = tnl::versionString();  // "0.2.0"
    //! [version]
    EXPECT(running == std::to_string(TARNEL_VERSION_MAJOR) + "." + std::to_string(TARNEL_VERSION_MINOR) + "." +
                          std::to_string(TARNEL_VERSION_PATCH));
    return tutorial::outcome();
}
