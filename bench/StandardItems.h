// StandardItems: the items the file benchmarks save and load: keys "k" and
// seven digits, in order, each instance built once per size and kept for the
// whole run, so that building it is no benchmark's cost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <tarnel/Tarnel.h>

namespace bench {

// The key of item i: "k" and i in seven digits.
inline std::u16string itemKey(std::int64_t i) {
    char key[32];
    std::snprintf(key, sizeof key, "k%07lld", static_cast<long long>(i));
    return std::u16string(key, key + std::char_traits<char>::length(key));
}

// n items whose values valueOf(i, key) gives, built on the first call for
// each n. Each lambda type is its own cache, so callers with other values
// never share an instance.
template <class ValueOf>
const tnl::Tarnel& itemsOnce(std::int64_t n, ValueOf valueOf) {
    static std::map<std::int64_t, std::unique_ptr<tnl::Tarnel>> made;
    std::unique_ptr<tnl::Tarnel>& t = made[n];
    if (!t) {
        t = std::make_unique<tnl::Tarnel>();
        for (std::int64_t i = 0; i < n; ++i) {
            const std::u16string key = itemKey(i);
            t->Add(valueOf(i, key), key);
        }
    }
    return *t;
}

}  // namespace bench
