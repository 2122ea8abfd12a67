// TarnelModel: a plain reference model of Tarnel for tests. Items are a vector
// of (stored key or none, value) pairs and every member is written as the
// literal algorithm, with no tree, no cursor and no shortcut: keys are found
// by decoding every stored key in turn. Failures raise RaisedError with the
// number the real class uses; the source is "model". Extend it member by
// member as more of the class needs checking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RaisedError.h"
#include "platform/Variant.h"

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

    std::u16string encode(std::u16string_view key) const {
        const std::u16string text = OptionIgnoreKeyCase ? lower(key) : std::u16string(key);
        static constexpr char16_t digits[] = u"0123456789ABCDEF";
        std::u16string out = u"key:";
        for (char16_t c : text)
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c >> shift) & 0xF];
        return out;
    }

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
                if (c >= u'0' && c <= u'9') digit = c - u'0';
                else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10u;
                else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10u;
                else hex = false;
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
        const int type = arg.type();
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
    void insertRaw(const Variant& value, std::optional<std::u16string> stored,
                   const Variant& before = Missing(), const Variant& after = Missing()) {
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
        if (key.empty()) Add(v, key);
        else Add(v, uniqueKey(key, clockText));
    }

    void CreateKey(std::u16string_view key) {
        if (!keyExists(key)) Add(Variant(), key);
    }

    void remove(const Variant& arg, std::uint8_t force) {
        switch (classify(arg, force)) {
        case 2: items.erase(items.begin() + static_cast<std::ptrdiff_t>(position(arg.toLong()))); break;
        case 8: {
            const std::ptrdiff_t i = findStored(encode(arg.toText()));
            if (i < 0) fail(5);
            items.erase(items.begin() + i);
            break;
        }
        default: break;
        }
    }

    Variant Item(const Variant& arg, std::uint8_t force) const {
        if (items.empty()) return Variant();
        switch (classify(arg, force)) {
        case 2: return items[position(arg.toLong())].value;
        case 8: {
            const std::ptrdiff_t i = findStored(encode(arg.toText()));
            if (i < 0) fail(5);
            return items[static_cast<std::size_t>(i)].value;
        }
        default: return Variant();
        }
    }

    void SetValueAt(std::int32_t index, const Variant& v) { items[position(index)].value = v; }

    void assign(const Variant& arg, std::uint8_t force, const Variant& v) {
        switch (classify(arg, force)) {
        case 2: SetValueAt(arg.toLong(), v); break;
        case 8: {
            const std::u16string key = arg.toText();
            const std::int32_t i = indexForKey(key);
            if (i != 0) SetValueAt(i, v);
            else Add(v, key);
            break;
        }
        default: break;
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

private:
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
