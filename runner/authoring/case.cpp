/*
 * Builds a Case through a chain of calls on a temporary CaseDeclaration. The constructor sets the
 * name, entry and source path, each further call changes the descriptor and hands the same object
 * on, and the conversion to Case moves the result out at the end. The calls are rvalue-qualified,
 * so a named declaration needs std::move.
 */
#include "verdict/case.hpp"

#include "runner/platform/native_string.hpp"

#include <functional>

namespace verdict {

namespace detail {
void empty_entry_called() {
    throw std::bad_function_call();
}
} // namespace detail

bool Case::is_benchmark() const noexcept {
    return std::holds_alternative<BenchEntry>(entry);
}

CaseDeclaration::CaseDeclaration(std::string name, CaseEntry entry, SourcePosition where) {
    case_.descriptor.name = std::move(name);
    case_.entry = std::move(entry);
    std::string path = where.file;
    // Only the file of the position is used here; the line and column come from at(). Where the
    // platform's separator is "/" itself, the path stays as it was.
    for (char& c : path) {
        if (c == '/') {
            c = platform::path_separator;
        }
    }
    case_.descriptor.source_path = std::move(path);
}

CaseDeclaration&& CaseDeclaration::at(std::uint64_t line, std::uint64_t column) && {
    auto& d = case_.descriptor;
    d.start_line = d.end_line = line;
    d.start_col = column;
    // The end is derived from the name's length in bytes, on the same line: column 5 and a
    // four-byte name give 9.
    d.end_col = column + d.name.size();
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::ignored() && {
    // This sets the flag alone, so a reason given earlier in the chain is kept.
    case_.descriptor.ignore = true;
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::ignored(std::string reason) && {
    case_.descriptor.ignore = true;
    case_.descriptor.ignore_message = std::move(reason);
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::should_fail() && {
    // The whole expectation is replaced, so the last should_fail in a chain decides, with or
    // without a message.
    case_.descriptor.expected_failure = {ExpectedFailure::Kind::Any, {}};
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::should_fail(std::string expected_message) && {
    case_.descriptor.expected_failure = {ExpectedFailure::Kind::WithMessage,
                                         std::move(expected_message)};
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::kind(CaseKind kind) && {
    case_.descriptor.case_kind = kind;
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::build_only() && {
    case_.descriptor.build_only = true;
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::expects_build_failure() && {
    case_.descriptor.expects_build_failure = true;
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::isolated() && {
    case_.descriptor.isolated = true;
    return std::move(*this);
}

CaseDeclaration&& CaseDeclaration::time_limit(std::chrono::nanoseconds limit) && {
    case_.descriptor.time_limit = limit;
    return std::move(*this);
}

CaseDeclaration::operator Case() && {
    // The case is moved out, which leaves the declaration without its contents; convert it once,
    // as the last step.
    return std::move(case_);
}

} // namespace verdict
