// DumpFileReader: the loader's record rules (DumpParse.h) applied one record
// at a time, each value kept as stored. A value the loader could not turn
// into text is a fault here too (detail::loadsBack asks what makeLoadedForm would
// raise for), so reading to the end checks exactly what the loader accepts.
#include <tarnel/DumpFile.h>

#include <utility>

#include "files/DumpParse.h"

namespace tnl {

DumpFileReader::DumpFileReader(std::string_view bytes) : bytes_(bytes) {
    detail::DumpReader in(bytes_);
    std::uint32_t lastIndexBits = 0;
    if (!in.get(lastIndexBits)) {
        fail(DumpFault::shortFile, 0, 0);
        return;
    }
    const std::int64_t count = static_cast<std::int64_t>(static_cast<std::int32_t>(lastIndexBits)) + 1;
    if (count < 0 || static_cast<std::uint64_t>(count) > in.remaining() / detail::kMinDumpRecordBytes) {
        fail(DumpFault::badCount, 0, 0);
        return;
    }
    count_ = count;
    at_ = in.offset();
}

void DumpFileReader::fail(DumpFault fault, std::uint64_t offset, std::int64_t record) {
    done_ = true;
    result_ = DumpCheckResult{};
    result_.fault = fault;
    result_.offset = offset;
    result_.record = record;
    detail::describeDumpFault(result_, bytes_);
}

bool DumpFileReader::next(DumpRecord& record) {
    if (done_) return false;
    detail::DumpReader in(bytes_, at_);
    if (read_ == count_) {
        done_ = true;
        if (in.remaining() != 0) {
            fail(DumpFault::trailingBytes, in.offset(), count_ + 1);
        } else {
            result_ = DumpCheckResult{};
            result_.ok = true;
            result_.records = count_;
        }
        return false;
    }
    const std::int64_t number = read_ + 1;
    const std::size_t keyAt = in.offset();
    std::string_view key;
    if (!in.getBytes(key)) {
        fail(DumpFault::pastEnd, keyAt, number);
        return false;
    }
    const std::size_t typeAt = in.offset();
    detail::DumpFaultAt fault;
    std::optional<Variant> value = detail::readDumpValue(in, &fault);
    if (!value) {
        fail(fault.kind, fault.offset, number);
        return false;
    }
    if (!detail::loadsBack(*value)) {
        fail(DumpFault::noTextForm, typeAt, number);
        return false;
    }
    record.keyBytes = key;
    record.value = std::move(*value);
    at_ = in.offset();
    read_ = number;
    return true;
}

}  // namespace tnl
