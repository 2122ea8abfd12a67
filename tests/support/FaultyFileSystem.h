// FaultyFileSystem: the real file system with a counter on every operation
// that changes the disk (create, each write, flush, close, rename, remove),
// and one fault that can be placed on the k-th of them: that operation fails
// once, it and every later one fail, or (for a write) it writes only part of
// its bytes and says so; or every write from the k-th on comes up short, as
// on a full disk. Reads and existence tests pass through uncounted, and reads
// can be made to fail as a whole.
// Every counted operation is logged with its path, so a test can tell which
// files a saver made and which of them it tried to remove again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnel/host/FileSystem.h>

namespace tnl::test {

enum class FsOp { create, write, flush, close, rename, remove };

inline std::string_view fsOpName(FsOp op) noexcept {
    switch (op) {
        case FsOp::create:
            return "create";
        case FsOp::write:
            return "write";
        case FsOp::flush:
            return "flush";
        case FsOp::close:
            return "close";
        case FsOp::rename:
            return "rename";
        case FsOp::remove:
            return "remove";
    }
    return "?";
}

enum class Fault {
    once,        // operation k fails; the ones after it work
    fromThenOn,  // operation k and every later one fail
    shortWrite,  // operation k, a write, writes fewer bytes than asked and reports the count
    diskFull,    // every write from operation k on writes fewer bytes than asked; nothing else fails
};

inline std::string_view faultName(Fault f) noexcept {
    switch (f) {
        case Fault::once:
            return "once";
        case Fault::fromThenOn:
            return "fromThenOn";
        case Fault::shortWrite:
            return "shortWrite";
        case Fault::diskFull:
            return "diskFull";
    }
    return "?";
}

class FaultyFileSystem final : public FileSystem {
  public:
    struct Record {
        FsOp op;
        std::u16string path;  // the file the operation is about (a rename: its source)
        bool failed;
        std::size_t asked = 0;    // a write: bytes asked for
        std::size_t written = 0;  // a write: bytes that reached the file
    };

    explicit FaultyFileSystem(FileSystem& real = systemFileSystem()) noexcept : real_(real) {}

    // Places the fault on the k-th counted operation (1-based) from now on and
    // forgets the log. A short write placed on an operation that is no write
    // fails it once.
    void failAt(std::size_t k, Fault how) {
        failAt_ = k;
        how_ = how;
        log_.clear();
    }
    // No fault; the log is forgotten.
    void reset() {
        failAt_.reset();
        log_.clear();
    }
    // Every read answers that the file cannot be read, until switched off.
    void failReads(bool fail) noexcept { failReads_ = fail; }

    const std::vector<Record>& log() const noexcept { return log_; }
    std::size_t operations() const noexcept { return log_.size(); }

    // Paths that a create made, and of those the ones still standing by the
    // saver's own account (neither renamed away nor removed).
    std::vector<std::u16string> created() const {
        std::vector<std::u16string> made;
        for (const Record& r : log_)
            if (r.op == FsOp::create && !r.failed) made.push_back(r.path);
        return made;
    }
    std::vector<std::u16string> refusedRemovals() const {
        std::vector<std::u16string> refused;
        for (const Record& r : log_)
            if (r.op == FsOp::remove && r.failed) refused.push_back(r.path);
        return refused;
    }

    bool isRegularFile(const std::u16string& path) override { return real_.isRegularFile(path); }
    std::optional<std::string> readAll(const std::u16string& path) override {
        if (failReads_) return std::nullopt;
        return real_.readAll(path);
    }

    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        if (next(FsOp::create, path)) return nullptr;
        std::unique_ptr<WritableFile> file = real_.createNew(path);
        if (file == nullptr) {
            log_.back().failed = true;
            return nullptr;
        }
        return std::make_unique<File>(*this, path, std::move(file));
    }
    bool rename(const std::u16string& from, const std::u16string& to) override {
        if (next(FsOp::rename, from)) return false;
        const bool done = real_.rename(from, to);
        log_.back().failed = !done;
        return done;
    }
    bool remove(const std::u16string& path) override {
        if (next(FsOp::remove, path)) return false;
        const bool done = real_.remove(path);
        log_.back().failed = !done;
        return done;
    }

  private:
    class File final : public WritableFile {
      public:
        File(FaultyFileSystem& owner, std::u16string path, std::unique_ptr<WritableFile> real)
            : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}

        std::size_t write(const char* data, std::size_t size) override {
            const bool fault = owner_.next(FsOp::write, path_);
            Record& record = owner_.log_.back();
            record.asked = size;
            std::size_t allowed = size;
            if (fault) allowed = owner_.faultIsShortWrite() ? size / 2 : 0;
            record.written = allowed == 0 ? 0 : real_->write(data, allowed);
            if (record.written != size) record.failed = true;
            return record.written;
        }
        bool flush() override {
            if (owner_.next(FsOp::flush, path_)) return false;
            const bool done = real_->flush();
            owner_.log_.back().failed = !done;
            return done;
        }
        // A close that fails still gives the descriptor back, as close(2) does.
        bool close() override {
            const bool fault = owner_.next(FsOp::close, path_);
            const bool done = real_->close() && !fault;
            owner_.log_.back().failed = !done;
            return done;
        }

      private:
        FaultyFileSystem& owner_;
        std::u16string path_;
        std::unique_ptr<WritableFile> real_;
    };

    // Logs the next counted operation; true when the fault says it must fail.
    bool next(FsOp op, const std::u16string& path) {
        log_.push_back(Record{op, path, false});
        const std::size_t k = log_.size();
        bool fault = false;
        if (failAt_) {
            if (how_ == Fault::fromThenOn)
                fault = k >= *failAt_;
            else if (how_ == Fault::diskFull)
                fault = k >= *failAt_ && op == FsOp::write;
            else
                fault = k == *failAt_;
        }
        log_.back().failed = fault;
        return fault;
    }
    bool faultIsShortWrite() const noexcept { return how_ == Fault::shortWrite || how_ == Fault::diskFull; }

    FileSystem& real_;
    std::optional<std::size_t> failAt_;
    Fault how_ = Fault::once;
    bool failReads_ = false;
    std::vector<Record> log_;
};

// Installs a file system for the lifetime of a scope.
class ScopedFileSystem {
  public:
    explicit ScopedFileSystem(FileSystem& fs) noexcept { setFileSystem(&fs); }
    ~ScopedFileSystem() { setFileSystem(nullptr); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
};

}  // namespace tnl::test
