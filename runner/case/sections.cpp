#include "runner/case/sections.hpp"

#include "runner/util/text.hpp"
#include "verdict/detail/section.hpp"
#include "verdict/failure.hpp"

#include <cstdint>
#include <memory>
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
};

// The runs of one case's body, kept on the thread that runs it.
struct SectionRuns {
    Section root;
    Section* current = &root;
    std::uint64_t run = 0;
    bool finished_one = false; // this run finished a section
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
    while (true) {
        ++runs.run;
        runs.current = &runs.root;
        runs.finished_one = false;
        EntryOutcome outcome = entry();
        if (outcome) {
            return outcome;
        }
        const Section* const pending = first_pending(runs.root);
        if (pending == nullptr) {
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
    active->current = &section;
    entered_ = true;
}

SectionScope::~SectionScope() {
    if (!entered_ || active == nullptr) {
        return;
    }
    Section* const section = active->current;
    section->done = all_done(*section);
    active->finished_one = active->finished_one || section->done;
    active->current = section->parent;
}

} // namespace detail

} // namespace verdict
