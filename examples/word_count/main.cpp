// Counts the words of the files named on the command line (standard input
// when none), letter case ignored, and prints each word once with its count,
// in the order the words first appear. A word is a run of characters other
// than blanks. The count of a word seen for the first time comes from
// valueOr's fallback: t[w].toLong() would raise 5 there, as reading an absent
// key does.
#include <fstream>
#include <iostream>
#include <string>

#include <tarnel/Tarnel.h>

namespace {

void countWords(std::istream& in, tnl::Tarnel& counts) {
    std::string word;
    while (in >> word) {
        const std::u16string key = tnl::utf16FromUtf8(word);
        counts[key] = counts.valueOr(key, 0).toLong() + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tnl::Tarnel counts;
    counts.OptionIgnoreKeyCase = true;  // "The" and "the" are one word
    if (argc < 2) countWords(std::cin, counts);
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::cerr << "word_count: cannot read " << argv[i] << '\n';
            return 1;
        }
        countWords(file, counts);
    }
    for (std::int32_t i = 1; i <= counts.Count(); ++i)
        std::cout << counts.ValueAt(i) << ' ' << tnl::utf8FromUtf16(counts.keyForIndex(i)) << '\n';
    return std::cout.flush() ? 0 : 1;
}
