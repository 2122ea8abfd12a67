// The quiet host: the system's own host with its message boxes silenced, for
// programs that keep the terminal (or, on Windows, the desktop) to themselves.
#include <tarnel/host/Host.h>

namespace tnl {

namespace {

class QuietHost final : public Host {
  public:
    std::u16string executableFolder() override { return system_->executableFolder(); }
    std::u16string commandLineArguments() override { return system_->commandLineArguments(); }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override {
        return system_->environmentVariable(name);
    }
    double now() override { return system_->now(); }
    void messageBox(std::u16string_view, std::int32_t, std::u16string_view) override {}
    void pumpEvents() override {}
    char16_t pathSeparator() const override { return system_->pathSeparator(); }

  private:
    const std::unique_ptr<Host> system_ = makeSystemHost();
};

}  // namespace

Host& quietHost() {
    // Never destroyed, as the system host is not: it may be installed while
    // static objects that reach host() are torn down.
    static Host* const h = new QuietHost();
    return *h;
}

}  // namespace tnl
