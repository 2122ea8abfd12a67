// TarnelModel: a plain reference model of Tarnel for tests. Items are a vector
// of (stored key or none, value) pairs and every member is written as the
// literal algorithm, with no tree, no cursor and no shortcut: keys are found
// by decoding every stored key in turn. Failures raise RaisedError with the
// number the real class uses; the source is "model". Extend it member by
// member as more of the class needs checking.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnel/value/CodePage.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>
#include "tests/support/KeyText.h"

namespace tnl::model {

struct Entry {
    std::optional<std::u16string> stored;  // nullopt: keyless
    Variant value;
};

class TarnelModel {
  public:
    bool OptionForceAsKey = false;
    bool OptionIgnoreKeyCase = false;
    std::vector<Entry> items;

    static std::u16string lower(std::u16string_view text) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        return out;
    }

    std::u16string encode(std::u16string_view key) const { return test::storedKeyOf(key, OptionIgnoreKeyCase); }

    // A trailing partial group is dropped; a group with a non-hex character is U+FFFD.
    std::u16string decode(std::u16string_view stored) const {
        std::u16string text = OptionIgnoreKeyCase ? lower(stored) : std::u16string(stored);
        if (text.starts_with(u"key:")) text.erase(0, 4);
        std::u16string out;
        for (std::size_t g = 0; g + 4 <= text.size(); g += 4) {
            std::uint32_t value = 0;
            bool hex = true;
            for (std::size_t i = g; i < g + 4; ++i) {
                const char16_t c = text[i];
                std::uint32_t digit = 0;
                if (c >= u'0' && c <= u'9')
                    digit = c - u'0';
                else if (c >= u'a' && c <= u'f')
                    digit = c - u'a' + 10u;
                else if (c >= u'A' && c <= u'F')
                    digit = c - u'A' + 10u;
                else
                    hex = false;
                value = value * 16 + digit;
            }
            out += hex ? static_cast<char16_t>(value) : char16_t{0xFFFD};
        }
        return out;
    }

    std::int32_t Count() const { return static_cast<std::int32_t>(items.size()); }

    std::u16string keyAt(std::size_t i) const { return items[i].stored ? decode(*items[i].stored) : u""; }

    // 2 position, 8 key, 0 neither.
    int classify(const Variant& arg, std::uint8_t force) const {
        if (force != 0 || OptionForceAsKey) return 8;
        const int type = static_cast<int>(arg.type());
        if (type >= 2 && type <= 7) return 2;
        return type == 8 ? 8 : 0;
    }

    // Index into `items` of the entry stored exactly under `stored`, or -1.
    std::ptrdiff_t findStored(std::u16string_view stored) const {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].stored && *items[i].stored == stored) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    // Inserts like the base collection: a duplicate stored key raises 457, an
    // anchor (Long position or stored key text) that names no item 9 or 5.
    void insertRaw(const Variant& value, std::optional<std::u16string> stored, const Variant& before = Missing(),
                   const Variant& after = Missing()) {
        if (!before.isMissing() && !after.isMissing()) fail(5);
        if (stored && findStored(*stored) >= 0) fail(457);
        std::size_t at = items.size();
        if (!before.isMissing()) at = anchor(before);
        if (!after.isMissing()) at = anchor(after) + 1;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), Entry{std::move(stored), value});
    }

    void Add(const Variant& v, std::u16string_view key, const Variant& before = Missing(),
             const Variant& after = Missing()) {
        const auto userAnchor = [this](const Variant& a) { return a.isText() ? Variant(encode(a.asString())) : a; };
        std::optional<std::u16string> stored;
        if (!key.empty()) stored = encode(key);
        insertRaw(v, std::move(stored), userAnchor(before), userAnchor(after));
    }

    bool keyExists(std::u16string_view key) const { return findStored(encode(key)) >= 0; }

    std::u16string uniqueKey(std::u16string_view suggested, std::u16string_view clockText) const {
        const std::u16string base = suggested.empty() ? encode(clockText) : std::u16string(suggested);
        std::u16string candidate = base;
        for (int counter = 1; keyExists(candidate); ++counter) {
            const std::string n = std::to_string(counter);
            candidate = base + u"_" + std::u16string(n.begin(), n.end());
        }
        return candidate;
    }

    void AddAutoIndex(const Variant& v, std::u16string_view key, std::u16string_view clockText) {
        if (key.empty())
            Add(v, key);
        else
            Add(v, uniqueKey(key, clockText));
    }

    void CreateKey(std::u16string_view key) {
        if (!keyExists(key)) Add(Variant(), key);
    }

    void remove(const Variant& arg, std::uint8_t force) {
        switch (classify(arg, force)) {
            case 2:
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(position(arg.toLong())));
                break;
            case 8: {
                const std::ptrdiff_t i = findStored(encode(arg.toText()));
                if (i < 0) fail(5);
                items.erase(items.begin() + i);
                break;
            }
            default:
                break;
        }
    }

    Variant Item(const Variant& arg, std::uint8_t force) const {
        if (items.empty()) return Variant();
        switch (classify(arg, force)) {
            case 2:
                return items[position(arg.toLong())].value;
            case 8: {
                const std::ptrdiff_t i = findStored(encode(arg.toText()));
                if (i < 0) fail(5);
                return items[static_cast<std::size_t>(i)].value;
            }
            default:
                return Variant();
        }
    }

    void SetValueAt(std::int32_t index, const Variant& v) { items[position(index)].value = v; }

    void assign(const Variant& arg, std::uint8_t force, const Variant& v) {
        switch (classify(arg, force)) {
            case 2:
                SetValueAt(arg.toLong(), v);
                break;
            case 8: {
                const std::u16string key = arg.toText();
                const std::int32_t i = indexForKey(key);
                if (i != 0)
                    SetValueAt(i, v);
                else
                    Add(v, key);
                break;
            }
            default:
                break;
        }
    }

    // The linear scan over decoded keys, both sides lower-cased while folding.
    std::int32_t indexForKey(std::u16string_view key) const {
        const std::u16string probe = OptionIgnoreKeyCase ? lower(key) : std::u16string(key);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::u16string candidate = OptionIgnoreKeyCase ? lower(keyAt(i)) : keyAt(i);
            if (candidate == probe) return static_cast<std::int32_t>(i + 1);
        }
        return 0;
    }

    void Clear() { items.clear(); }

    // --- Reordering ----------------------------------------------------------
    // The sorts work on copies and replace the items only once the rebuild is
    // whole, so a comparison that raises or two keys that now encode alike
    // leave the model as it was.

    bool Sort(bool descending) {
        Columns c = columns();
        if (c.values.empty()) return false;
        for (const Variant& v : c.values)
            if (v.isObject()) return false;
        quickSort(
            c.values, c.keys, 1, Count(), descending, [](const Variant& x, const Variant& p) { return isLess(x, p); },
            [](const Variant& x, const Variant& p) { return isGreater(x, p); });
        rebuild(c.keys, c.values);
        return true;
    }

    bool SortedByKey(bool descending) {
        Columns c = columns();
        if (c.keys.empty()) return false;
        quickSort(
            c.keys, c.values, 1, Count(), descending,
            [](const std::u16string& x, const std::u16string& p) { return x < p; },
            [](const std::u16string& x, const std::u16string& p) { return x > p; });
        rebuild(c.keys, c.values);
        return true;
    }

    // Re-keys the item at `index` (raises 9 when there is none); false, with
    // nothing changed, when another item holds the new stored key.
    bool changeKeyByIndex(std::int32_t index, std::u16string_view newKey) {
        const std::size_t at = position(index);
        const std::u16string stored = encode(newKey);
        const std::ptrdiff_t holder = findStored(stored);
        if (holder >= 0 && static_cast<std::size_t>(holder) != at) return false;
        items[at].stored = stored;
        return true;
    }

    bool changeKey(std::u16string_view oldKey, std::u16string_view newKey) {
        const std::int32_t i = indexForKey(oldKey);
        return i != 0 && changeKeyByIndex(i, newKey);
    }

    // The item goes to `newIndex` (the end when that is past the last item),
    // keyless when its user key is empty text, else under its key encoded
    // anew; false, with nothing changed, for a position without an item, a
    // new position below 1 or a new stored key that another item holds.
    bool changeIndex(std::int32_t oldIndex, std::int32_t newIndex) {
        if (newIndex == oldIndex || Count() <= 1) return true;
        if (oldIndex < 1 || oldIndex > Count() || newIndex < 1) return false;
        const auto from = static_cast<std::size_t>(oldIndex - 1);
        const std::u16string key = keyAt(from);
        std::optional<std::u16string> stored;
        if (!key.empty()) stored = encode(key);
        if (stored) {
            const std::ptrdiff_t holder = findStored(*stored);
            if (holder >= 0 && static_cast<std::size_t>(holder) != from) return false;
        }
        Entry moved{std::move(stored), items[from].value};
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
        const std::size_t to = std::min(static_cast<std::size_t>(newIndex - 1), items.size());
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
        return true;
    }

    bool changeIndexByKey(std::u16string_view key, std::int32_t newIndex) {
        return changeIndex(indexForKey(key), newIndex);
    }

    // --- Arrays and appending ---------------------------------------------------

    void fromArray(const Variant& ary, bool append, bool uniqueOnly, bool trim) {
        if (!ary.isArray() || !ary.hasArrayBounds()) return;
        if (!append) Clear();
        for (std::int32_t i = ary.arrayLowerBound(); i <= ary.arrayUpperBound(); ++i) {
            Variant element = ary.arrayElement(i);
            if (trim) element = element.isNull() ? element : Variant(trimSpaces(element.toText()));
            if (!uniqueOnly) {
                insertRaw(element, std::nullopt);
                continue;
            }
            const std::u16string key = element.toText();
            if (!keyExists(key)) Add(element, key);
        }
    }

    // Appending a plain collection: each item under its key exactly as stored.
    void appendCollection(const std::vector<Entry>& source, std::u16string_view clockText) {
        const std::vector<Entry> copy = source;  // `source` may be these very items
        for (const Entry& e : copy) AddAutoIndex(e.value, e.stored.value_or(u""), clockText);
    }

    // Appending an instance (this one too): each item under its key as that
    // instance decodes it, the count taken at the start.
    void appendInstance(const TarnelModel& other, std::u16string_view clockText) {
        std::vector<std::pair<std::u16string, Variant>> pairs;
        for (std::size_t i = 0; i < other.items.size(); ++i) pairs.emplace_back(other.keyAt(i), other.items[i].value);
        for (const auto& [key, value] : pairs) AddAutoIndex(value, key, clockText);
    }

    // Appending anything else: an array's elements without keys, else 5.
    void appendValue(const Variant& arg) {
        if (!arg.isArray() || arg.typeName().find(u"()") == std::u16string::npos) fail(5);
        if (!arg.hasArrayBounds()) return;
        for (std::int32_t i = arg.arrayLowerBound(); i <= arg.arrayUpperBound(); ++i) Add(arg.arrayElement(i), u"");
    }

    // --- Files -------------------------------------------------------------------
    // A file is modelled by what loading reads back from it: the text file as
    // its text, the dump as its records.

    struct DumpRecord {
        std::u16string key;
        Variant value;
    };

    static std::u16string throughCodePage(std::u16string_view text) {
        return fromSystemCodePage(toSystemCodePage(text));
    }

    static std::u16string unsavable(const Variant& v) {
        return u"[ invalid can not save " + v.typeName() + u" object ]";
    }

    // False, with `file` and `header` untouched, for no items or a value
    // without a text form.
    bool toTextFile(std::optional<std::u16string>& file, std::u16string& header) const {
        if (items.empty()) return false;
        std::vector<std::u16string> lines;
        for (const Entry& e : items) {
            if (e.value.isObject()) {
                lines.push_back(unsavable(e.value));
                continue;
            }
            std::u16string line;
            try {
                line = e.value.toText();
            } catch (const RaisedError&) {
                return false;
            }
            for (std::size_t at = line.find(u"\r\n"); at != std::u16string::npos; at = line.find(u"\r\n", at + 2))
                line.replace(at, 2, u"\\n");
            lines.push_back(std::move(line));
        }
        if (!header.empty()) header = u"\r\n" + header + u"\r\n" + std::u16string(100, u'-') + u"\r\n\r\n";
        std::u16string text = header;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += u"\r\n";
            text += lines[i];
        }
        file = throughCodePage(text);
        return true;
    }

    // Whole or nothing: a missing or binary file changes nothing and gives 0.
    std::int32_t fromTextFile(const std::optional<std::u16string>& file, bool append, bool trim) {
        if (!file || file->find(u'\0') != std::u16string::npos) return 0;
        std::vector<std::u16string> lines;
        if (!file->empty()) {
            std::size_t from = 0;
            for (std::size_t at = file->find(u"\r\n"); at != std::u16string::npos; at = file->find(u"\r\n", from)) {
                lines.push_back(file->substr(from, at - from));
                from = at + 2;
            }
            lines.push_back(file->substr(from));
        }
        if (!append) Clear();
        for (const std::u16string& line : lines) insertRaw(Variant(trim ? trimSpaces(line) : line), std::nullopt);
        return Count();
    }

    // False, with `file` untouched, for no items or what the format cannot
    // hold: a key or text past 65,535 bytes, an array.
    bool toDumpFile(std::optional<std::vector<DumpRecord>>& file) const {
        if (items.empty()) return false;
        std::vector<DumpRecord> records;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string keyBytes = toSystemCodePage(keyAt(i));
            if (keyBytes.size() > 0xFFFF) return false;
            Variant value = items[i].value;
            if (value.isObject()) value = Variant(unsavable(value));
            if (value.isArray()) return false;
            if (value.isText()) {
                const std::string textBytes = toSystemCodePage(value.asString());
                if (textBytes.size() > 0xFFFF) return false;
                value = Variant(fromSystemCodePage(textBytes));
            }
            records.push_back({fromSystemCodePage(keyBytes), std::move(value)});
        }
        file = std::move(records);
        return true;
    }

    // Every value comes back as text (Null as Null), each key through uniqueKey.
    std::int32_t fromDumpFile(const std::optional<std::vector<DumpRecord>>& file, bool append, bool trimIt,
                              std::u16string_view clockText) {
        if (!file) return 0;
        if (!append) Clear();
        for (const DumpRecord& r : *file) {
            Variant value = r.value.isNull() ? r.value : Variant(r.value.toText());
            if (trimIt && value.isText()) value = Variant(trimSpaces(value.asString()));
            if (r.key.empty())
                insertRaw(value, std::nullopt);
            else
                insertRaw(value, encode(uniqueKey(r.key, clockText)));
        }
        return Count();
    }

  private:
    static std::u16string trimSpaces(std::u16string_view text) {
        const std::size_t first = text.find_first_not_of(u' ');
        if (first == std::u16string_view::npos) return u"";
        return std::u16string(text.substr(first, text.find_last_not_of(u' ') - first + 1));
    }

    // The exchange quicksort of the class, as described: middle pivot copied
    // once, both scans, an exchange that moves `b` along, then both parts by
    // recursion. Positions are 1-based.
    template <class A, class B, class Less, class Greater>
    static void quickSort(std::vector<A>& a, std::vector<B>& b, std::int32_t low, std::int32_t high, bool descending,
                          const Less& less, const Greater& greater) {
        const auto at = [](auto& v, std::int32_t p) -> auto& {
            return v[static_cast<std::size_t>(p - 1)];
        };
        std::int32_t j = low;
        std::int32_t i = high;
        const A pivot = at(a, (low + high) / 2);
        while (j <= i) {
            if (!descending) {
                while (less(at(a, j), pivot)) ++j;
                while (greater(at(a, i), pivot)) --i;
            } else {
                while (greater(at(a, j), pivot)) ++j;
                while (less(at(a, i), pivot)) --i;
            }
            if (j <= i) {
                std::swap(at(a, i), at(a, j));
                std::swap(at(b, i), at(b, j));
                ++j;
                --i;
            }
        }
        if (low < i) quickSort(a, b, low, i, descending, less, greater);
        if (j < high) quickSort(a, b, j, high, descending, less, greater);
    }

    // Keys (decoded) and values side by side, for a sort to permute together.
    struct Columns {
        std::vector<std::u16string> keys;
        std::vector<Variant> values;
    };
    Columns columns() const {
        Columns c;
        for (std::size_t i = 0; i < items.size(); ++i) {
            c.keys.push_back(keyAt(i));
            c.values.push_back(items[i].value);
        }
        return c;
    }

    // The sorted items under their keys encoded anew; 457 when two meet.
    void rebuild(const std::vector<std::u16string>& keys, const std::vector<Variant>& values) {
        TarnelModel fresh;
        fresh.OptionIgnoreKeyCase = OptionIgnoreKeyCase;
        for (std::size_t i = 0; i < keys.size(); ++i) fresh.Add(values[i], keys[i]);
        items = std::move(fresh.items);
    }

    [[noreturn]] static void fail(std::int32_t number) { throw RaisedError(number, u"model", u""); }

    // 0-based index of a 1-based position; raises 9 outside 1..Count.
    std::size_t position(std::int32_t p) const {
        if (p < 1 || p > Count()) fail(9);
        return static_cast<std::size_t>(p - 1);
    }

    std::size_t anchor(const Variant& a) const {
        if (a.isText()) {
            const std::ptrdiff_t i = findStored(a.asString());
            if (i < 0) fail(5);
            return static_cast<std::size_t>(i);
        }
        return position(a.toLong());
    }
};

}  // namespace tnl::model
