// The tarnel_selftest program: runs the self-test module against the real host.
#include <tarnel/host/Host.h>
#include "selftest/modTarnelTests.h"

int main(int argc, char** argv) {
    auto host = tnl::makeSystemHost(argc, argv);
    tnl::setHost(host.get());
    const int code = tnl::modTarnelTests::Main(*host);
    tnl::setHost(nullptr);
    return code;
}
