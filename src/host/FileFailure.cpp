// The thread's record of its last file operation, and the note a file system
// leaves at the moment a system call fails. Both are per thread, so threads
// never see each other's outcomes and no lock is needed; the record's strings
// keep their storage from one operation to the next. The record owns memory,
// so it is a ThreadOwned (made at the thread's first file operation, freed at
// its end); the note is plain data in a thread_local.
#include <tarnel/FileFailure.h>

#include <string>

#include <tarnel/value/Unicode.h>
#include "host/FileFailureNote.h"
#include "host/ThreadOwned.h"
#include "value/IntegerText.h"

#ifdef _WIN32
#include "host/windows/Win32.h"
#else
#include <cstring>
#endif

namespace tnl {

namespace {

struct SystemNote {
    int code = 0;
    const char16_t* reason = nullptr;
    FileFailure::Step during = FileFailure::Step::none;
};

using Record = detail::ThreadOwned<FileFailure>;
thread_local constinit SystemNote note{};

// What a thread reads before its first file operation, and when there is no
// memory to make its record.
const FileFailure noFailure{};

#ifndef _WIN32
// strerror_r comes in two forms, and which one <cstring> declares depends on
// the C library; each overload serves one.
[[maybe_unused]] const char* errorTextOf(int result, const char* buffer) noexcept {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* errorTextOf(const char* result, const char*) noexcept {
    return result;
}
#endif

}  // namespace

const FileFailure& lastFileFailure() noexcept {
    const FileFailure* record = Record::tryGet();
    return record != nullptr ? *record : noFailure;
}

std::u16string_view stepName(FileFailure::Step step) noexcept {
    switch (step) {
        case FileFailure::Step::none:
            return u"none";
        case FileFailure::Step::open:
            return u"open";
        case FileFailure::Step::read:
            return u"read";
        case FileFailure::Step::format:
            return u"format";
        case FileFailure::Step::encode:
            return u"encode";
        case FileFailure::Step::target:
            return u"target";
        case FileFailure::Step::create:
            return u"create";
        case FileFailure::Step::write:
            return u"write";
        case FileFailure::Step::flush:
            return u"flush";
        case FileFailure::Step::close:
            return u"close";
        case FileFailure::Step::replace:
            return u"replace";
    }
    return u"unknown";
}

std::u16string FileFailure::message() const {
    if (step == Step::none) return {};
    std::u16string text(stepName(step));
    text += u" failed on \"";
    text += path;
    text += u"\": ";
    text += reason.empty() ? std::u16string_view(u"no reason known (out of memory?)") : std::u16string_view(reason);
    if (systemCode != 0) {
        text += u" (system error ";
        text += detail::decimalText(systemCode);
        text += u')';
    }
    return text;
}

namespace detail {

FileFailure& fileFailureRecord() {
    return Record::get();
}

void beginFileOperation(std::u16string_view path, FileFailure::Step first) {
    FileFailure& record = Record::get();
    record.step = first;
    record.systemCode = 0;
    record.reason.clear();
    record.path.assign(path);
    note = {};
}

void enterFileStep(FileFailure::Step step) noexcept {
    // An operation begins by making the record; without one there is no
    // operation to move on.
    if (FileFailure* record = Record::find()) record->step = step;
    note = {};
}

void fileOperationSucceeded() noexcept {
    note = {};
    FileFailure* record = Record::find();
    if (record == nullptr) return;  // nothing has failed on this thread
    record->step = FileFailure::Step::none;
    record->systemCode = 0;
    record->reason.clear();
    record->path.clear();
}

void failFileStep(FileFailure::Step step, std::u16string_view reason) {
    const SystemNote noted = note;
    if (noted.during != FileFailure::Step::none) step = noted.during;
    if (noted.code != 0) return failFileStepWithCode(step, noted.code, reason);
    FileFailure& record = Record::get();
    record.step = step;
    record.systemCode = 0;
    record.reason.assign(noted.reason != nullptr ? std::u16string_view(noted.reason) : reason);
}

void failFileStepWithCode(FileFailure::Step step, int systemCode, std::u16string_view reason) {
    FileFailure& record = Record::get();
    record.step = step;
    record.systemCode = systemCode;
    std::u16string text = systemCode != 0 ? systemErrorText(systemCode) : std::u16string();
    if (text.empty()) text.assign(reason);
    record.reason = std::move(text);
}

void noteSystemFailure(int systemCode, const char16_t* reason, FileFailure::Step during) noexcept {
    note = {systemCode, reason, during};
}

void clearSystemFailure() noexcept {
    note = {};
}

std::u16string systemErrorText(int code) {
#ifdef _WIN32
    wchar_t buffer[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), 0, buffer, 512, nullptr);
    std::u16string text = win32::fromWide(buffer, length);
#else
    char buffer[256] = {};
    const char* found = errorTextOf(::strerror_r(code, buffer, sizeof buffer), buffer);
    std::u16string text = found != nullptr ? utf16FromUtf8(found) : std::u16string();
#endif
    // The system's texts end in a line break, some in a full stop too.
    while (!text.empty() &&
           (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' || text.back() == u'.'))
        text.pop_back();
    return text;
}

}  // namespace detail

}  // namespace tnl
