// The thread's record of its last file operation, and the note a file system
// leaves at the moment a system call fails. Both are thread_local, so threads
// never see each other's outcomes and no lock is needed; the record's strings
// keep their storage from one operation to the next.
#include <tarnel/FileFailure.h>

#include <string>

#include <tarnel/value/Unicode.h>
#include "host/FileFailureNote.h"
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

thread_local FileFailure record;
thread_local SystemNote note;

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
    return record;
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

FileFailure& fileFailureRecord() noexcept {
    return record;
}

void beginFileOperation(std::u16string_view path, FileFailure::Step first) {
    record.step = first;
    record.systemCode = 0;
    record.reason.clear();
    record.path.assign(path);
    note = {};
}

void enterFileStep(FileFailure::Step step) noexcept {
    record.step = step;
    note = {};
}

void fileOperationSucceeded() noexcept {
    record.step = FileFailure::Step::none;
    record.systemCode = 0;
    record.reason.clear();
    record.path.clear();
    note = {};
}

void failFileStep(FileFailure::Step step, std::u16string_view reason) {
    const SystemNote noted = note;
    if (noted.during != FileFailure::Step::none) step = noted.during;
    if (noted.code != 0) return failFileStepWithCode(step, noted.code, reason);
    record.step = step;
    record.systemCode = 0;
    record.reason.assign(noted.reason != nullptr ? std::u16string_view(noted.reason) : reason);
}

void failFileStepWithCode(FileFailure::Step step, int systemCode, std::u16string_view reason) {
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
