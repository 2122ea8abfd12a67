// ScratchFolder: a folder of its own for one test, named after the test and
// a random tag so that parallel runs and two builds never meet, removed with
// everything in it when the test ends. Also the small file helpers the file
// tests share: raw bytes in and out, and the names a folder holds.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace tnl::test {

class ScratchFolder {
  public:
    explicit ScratchFolder(std::string_view prefix) {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name(prefix);
        if (info != nullptr) name += std::string("-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        name += '-' + std::to_string(std::random_device{}());
        path_ = std::filesystem::path(testing::TempDir()) / name;
        // A folder that is already there belongs to someone else.
        EXPECT_TRUE(std::filesystem::create_directories(path_)) << path_;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline bool writeBytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

inline std::optional<std::string> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

}  // namespace tnl::test
