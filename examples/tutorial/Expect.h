// The one check the tutorial programs make: each states what its example
// should give, and the program fails (exit 1, the line named on stderr) when
// it gives anything else, so the examples the reference quotes are run too.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tutorial {

inline int failures = 0;

inline void expect(bool holds, const char* what, int line) {
    if (holds) return;
    std::fprintf(stderr, "line %d: expected %s\n", line, what);
    ++failures;
}

inline int outcome() {
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace tutorial

#define EXPECT(condition) ::tutorial::expect((condition), #condition, __LINE__)
