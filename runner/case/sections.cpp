#include "runner/case/sections.hpp"

#include "runner/util/text.hpp"
#include "verdict/detail/section.hpp"
#include "verdict/failure.hpp"
#include "verdict/skip.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace verdict {

namespace {

// A section as the runs of one body have found it so far.
struct Section {
    std::string name;
    Section* parent = nullptr;
    std::vector<std::unique_ptr<Section>> children; // in the order first reached
    bool done = false;                              // it and every section inside it have run
    std::uint64_t child_entered_in = 0;             // the run that entered one of its children
    int exceptions_at_entry = 0;                    // uncaught as this run entered it
};

// The runs of one case's body, kept on the thread that runs it.
struct SectionRuns {
    Section root;
    Section* current = &root;
    std::uint64_t run = 0;
    bool finished_one = false; // this run finished a section
    bool cut_short = false;    // an exception is leaving a section of this run
};

thread_local SectionRuns* active = nullptr;

Section& child_named(Section& parent, std::string_view name) {
    for (auto const& child : parent.children) {
        if (child->name == name) {
            return *child;
        }
    }
    parent.children.push_back(std::make_unique<Section>());
    Section& made = *parent.children.back();
    made.name = std::string(name);
    made.parent = &parent;
    return made;
}

bool all_done(const Section& section) {
    for (auto const& child : section.children) {
        if (!child->done) {
            return false;
        }
    }
    return true;
}

// The first section not run yet, innermost.
const Section* first_pending(const Section& section) {
    for (auto const& child : section.children) {
        if (!child->done) {
            const Section* inner = first_pending(*child);
            return inner != nullptr ? inner : child.get();
        }
    }
    return nullptr;
}

std::string path_of(const Section* section) {
    std::vector<const std::string*> names;
    for (; section != nullptr && section->parent != nullptr; section = section->parent) {
        names.push_back(&section->name);
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) {
            path += " / ";
        }
        path += **name;
    }
    return path;
}

class ActiveRuns {
public:
    explicit ActiveRuns(SectionRuns& runs) : outer_(std::exchange(active, &runs)) {}
    ActiveRuns(const ActiveRuns&) = delete;
    ActiveRuns& operator=(const ActiveRuns&) = delete;
    ~ActiveRuns() { active = outer_; }

private:
    SectionRuns* outer_;
};

} // namespace

EntryOutcome run_each_section(const PlainEntry& entry) {
    SectionRuns runs;
    ActiveRuns const in_runs(runs);
    std::optional<CaseSkipped> skipped; // the first skip, raised once the sections have all run
    while (true) {
        ++runs.run;
        runs.current = &runs.root;
        runs.finished_one = false;
        runs.cut_short = false;
        EntryOutcome outcome;
        try {
            outcome = entry();
        } catch (const CaseSkipped& skip) {
            // It ends this run and skips the section it left; the other sections still run, and
            // a failure in one of them fails the case.
            if (!skipped) {
                skipped = skip;
            }
            if (!runs.finished_one) {
                // Raised outside the sections before this run finished one: it comes before
                // every section not run yet.
                throw *skipped;
            }
            // The sections after it are found by the runs to come.
            continue;
        }
        if (outcome) {
            return outcome;
        }
        const Section* const pending = first_pending(runs.root);
        if (pending == nullptr) {
            if (skipped) {
                throw *skipped;
            }
            return std::nullopt;
        }
        if (!runs.finished_one) {
            // The body no longer reaches it: running it again would never end.
            return "the section " + quoted_form(path_of(pending)) +
                   " was reached in an earlier run of the case's body but not in the run after it";
        }
    }
}

std::string section_path_line() {
    if (active == nullptr || active->current == &active->root) {
        return {};
    }
    return "in section: " + path_of(active->current) + "\n";
}

namespace detail {

SectionScope::SectionScope(std::string_view name, SourcePosition where) : entered_(false) {
    if (active == nullptr) {
        raise_failure("the section " + quoted_form(name) +
                          " is outside the body of a running case: sections belong to an "
                          "ordinary case's body, on the thread that runs it",
                      where);
    }
    Section& parent = *active->current;
    Section& section = child_named(parent, name);
    if (section.done || parent.child_entered_in == active->run) {
        // Run already, or left for a later run: one section at each level per run.
        return;
    }
    parent.child_entered_in = active->run;
    section.exceptions_at_entry = std::uncaught_exceptions();
    active->current = &section;
    entered_ = true;
}

SectionScope::~SectionScope() {
    if (!entered_ || active == nullptr) {
        return;
    }
    Section* const section = active->current;
    if (std::uncaught_exceptions() <= section->exceptions_at_entry) {
        section->done = all_done(*section);
        active->cut_short = false;
    } else if (!active->cut_short) {
        // The section an exception leaves first has run, with what it skipped; those around it
        // hold sections this run never reached, and are entered again.
        section->done = true;
        active->cut_short = true;
    }
    active->finished_one = active->finished_one || section->done;
    active->current = section->parent;
}

} // namespace detail

} // namespace verdict
