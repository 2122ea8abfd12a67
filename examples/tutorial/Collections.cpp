// The base Collection as its class page quotes it.
#include <string>
#include <string_view>

#include <tarnel/Tarnel.h>

#include "Expect.h"

int main() {
    using namespace tnl;
    using namespace std::string_view_literals;

    //! [collection]
    Collection items;
    items.Add(u"first");                   // keyless
    items.Add(u"second", Variant(u"k2"));  // under the key "k2"
    items.Add(u"zeroth", Missing(), 1);    // before position 1
    Variant byKey = items.Item(u"k2"sv);   // "second", copied out
    Variant byPosition = items.Item(1);    // "zeroth"
    items.Remove(u"k2"sv);
    std::u16string all;
    for (const Variant& v : items) all += v.toText() + u";";  // "zeroth;first;"
    //! [collection]
    EXPECT(byKey.toText() == u"second");
    EXPECT(items.Count() == 2);
    EXPECT(byPosition.toText() == u"zeroth");
    EXPECT(all == u"zeroth;first;");

    //! [base]
    // Every Tarnel keeps its items in a base Collection under stored keys.
    Tarnel t;
    t.Add(u"v", u"Key");
    std::shared_ptr<Collection> base = t.BaseCollection();
    std::int32_t n = base->Count();  // 1
    //! [base]
    EXPECT(n == 1);
    return tutorial::outcome();
}
