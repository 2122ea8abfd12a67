// The two seams as their class pages quote them: a Host of one's own that
// keeps the message boxes the library would show, and a FileSystem that
// refuses to make files, to see how a program meets a failed save.
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/host/Host.h>

#include "Expect.h"

//! [host]
// The system's own host for everything but message boxes, which it keeps.
class QuietHost final : public tnl::Host {
  public:
    std::vector<std::u16string> boxes;

    std::u16string executableFolder() override { return system_->executableFolder(); }
    std::u16string commandLineArguments() override { return system_->commandLineArguments(); }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override {
        return system_->environmentVariable(name);
    }
    double now() override { return system_->now(); }
    void messageBox(std::u16string_view text, std::int32_t, std::u16string_view) override { boxes.emplace_back(text); }
    void pumpEvents() override {}
    char16_t pathSeparator() const override { return system_->pathSeparator(); }

  private:
    std::unique_ptr<tnl::Host> system_ = tnl::makeSystemHost();
};
//! [host]

//! [filesystem]
// The real file system, except that no new file can be made: every save fails.
class FullDisk final : public tnl::FileSystem {
  public:
    bool isRegularFile(const std::u16string& path) override { return real_.isRegularFile(path); }
    std::optional<std::string> readAll(const std::u16string& path) override { return real_.readAll(path); }
    std::unique_ptr<tnl::WritableFile> createNew(const std::u16string&) override { return nullptr; }
    bool rename(const std::u16string& from, const std::u16string& to) override { return real_.rename(from, to); }
    bool remove(const std::u16string& path) override { return real_.remove(path); }

  private:
    tnl::FileSystem& real_ = tnl::systemFileSystem();
};
//! [filesystem]

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarnel-seams-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directory(folder);
    const std::u16string binary = (folder / "binary.txt").u16string();
    tnl::replaceFile(binary, std::string("text\0more", 9));

    //! [scopedhost]
    QuietHost quiet;
    std::int32_t lines = -1;
    {
        tnl::ScopedHost installed(quiet);  // the library's host until the scope ends
        tnl::Tarnel t;
        lines = t.fromTextFile(binary);  // a file holding a byte 0: 0 lines and a warning box
    }
    bool warned = quiet.boxes.size() == 1;  // the box came to QuietHost, not to the screen
    //! [scopedhost]
    EXPECT(lines == 0);
    EXPECT(warned);

    const std::u16string target = (folder / "items.dmp").u16string();
    //! [failedsave]
    FullDisk full;
    tnl::setFileSystem(&full);
    tnl::Tarnel items;
    items.Add(u"kept", u"k");
    bool saved = items.toDumpFile(target);  // false: no file could be made, nothing was written
    tnl::setFileSystem(nullptr);            // the real file system again
    //! [failedsave]
    EXPECT(!saved);
    EXPECT(!std::filesystem::exists(folder / "items.dmp"));
    EXPECT(items.toDumpFile(target));

    std::filesystem::remove_all(folder);
    return tutorial::outcome();
}
