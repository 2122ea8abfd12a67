// The writing side of lastFileFailure: how the savers, the loaders, the dump
// check, replaceFile and the real file systems fill the thread's record. A
// call begins by naming its file and its first step (which allocates the path
// only), moves the step on as it goes (noexcept), and ends in succeed() or
// fail(). A file system notes the system's code at the moment a call fails,
// before anything else can change it; the step that failed picks it up.
#pragma once

#include <string>
#include <string_view>

#include <tarnel/FileFailure.h>

namespace tnl::detail {

/// The thread's record, made at its first use. Throws std::bad_alloc.
FileFailure& fileFailureRecord();

/// Starts an operation on `path` at `first`, which the record names until the
/// operation moves on: what a std::bad_alloc leaves behind.
void beginFileOperation(std::u16string_view path, FileFailure::Step first);
/// The step the operation is in now.
void enterFileStep(FileFailure::Step step) noexcept;
/// The operation succeeded.
void fileOperationSucceeded() noexcept;
/// The operation failed at `step` with the library's own `reason`, or, when
/// a file system noted a system code since the step began, with that code and
/// the system's text for it (`reason` then serves only when the system has no
/// text).
void failFileStep(FileFailure::Step step, std::u16string_view reason);
/// As failFileStep, with a system code given.
void failFileStepWithCode(FileFailure::Step step, int systemCode, std::u16string_view reason);

/// What a file system calls at the moment a system call fails: errno on POSIX,
/// GetLastError() on Windows. The library's own refusals note `reason` with
/// code 0. Allocates nothing: `reason` must be a literal.
/// `during` names the step more exactly than the caller can (a read that
/// failed at its open, say); Step::none leaves the caller's step.
void noteSystemFailure(int systemCode, const char16_t* reason = nullptr,
                       FileFailure::Step during = FileFailure::Step::none) noexcept;
/// Forgets what was noted; each step starts clean.
void clearSystemFailure() noexcept;

/// The system's text for `code` (strerror on POSIX, FormatMessageW on Windows).
std::u16string systemErrorText(int code);

}  // namespace tnl::detail
