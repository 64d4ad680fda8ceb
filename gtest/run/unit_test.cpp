// The run's entry: InitGoogleTest takes the front's flags out of the command line, and
// UnitTest::Run lists the tests or runs them on verdict's run, one verdict case per test, each
// suite's tests one chain (CaseDescriptor::chain), so that they start one after another in the
// order written while other suites run beside them.
#include "runner/front/run_rules.hpp"
#include "runner/platform/files.hpp"
#include "runner/platform/terminal.hpp"
#include "runner/run/entry.hpp"
#include "runner/run/hosted_run.hpp"
#include "gtest/command_line/filter.hpp"
#include "gtest/command_line/flags.hpp"
#include "gtest/model/plan.hpp"
#include "gtest/model/registry.hpp"
#include "gtest/report/front_reporter.hpp"
#include "gtest/report/listeners.hpp"
#include "gtest/run/test_body.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace verdict::gtest {

namespace {

// Set by InitGoogleTest; RUN_ALL_TESTS without it reads the environment alone.
std::optional<Flags>& initialised_flags() {
    static std::optional<Flags> flags;
    return flags;
}

// The run's plan and cases, kept for good: a test's thread left running by an early stop may
// still reach them as the process ends.
struct KeptRun {
    Plan plan;
    std::vector<Case> cases;
};
KeptRun& kept_run() {
    static auto* const made = new KeptRun;
    return *made;
}

std::string listing(const Plan& plan) {
    std::string text;
    for (auto const& suite : plan.suites) {
        text += suite.name + ".";
        if (auto const* type = suite.tests.front()->info->type_param()) {
            text += std::string("  # TypeParam = ") + type;
        }
        text += "\n";
        for (auto const* test : suite.tests) {
            text += std::string("  ") + test->info->name();
            if (auto const* value = test->info->value_param()) {
                text += std::string("  # GetParam() = ") + value;
            }
            text += "\n";
        }
    }
    return text;
}

// The verdict case that runs one test: the suite's set-up first when it is the suite's first
// running test, its tear-down after when it is the last.
Case case_of(Plan& plan, PlannedTest& test, PlannedSuite& suite, bool first, bool last,
             std::uint64_t chain) {
    Case made{CaseDescriptor{}, PlainEntry([&plan, &test, &suite, first, last]() -> EntryOutcome {
                  std::uint64_t const id = current_case_id().value_or(0);
                  // After a failure, --gtest_fail_fast skips what has not begun.
                  bool const stopped = plan.fail_fast && plan.a_test_failed.load();
                  if (first && !stopped) {
                      RecordScope const scope(suite.hooks, id);
                      suite.set_up_ran = true;
                      run_suite_hook(suite.set_up, "SetUpTestSuite()");
                  }
                  {
                      RecordScope const scope(test.record, id, test.info);
                      if (stopped || suite.hooks.failed() || suite.hooks.skipped()) {
                          // What the suite's set-up left undone is not tried.
                          testing::internal::report_part(testing::TestPartResult::kSkip,
                                                         test.info->file(), test.info->line(), "");
                      } else {
                          run_test_body(*test.info);
                      }
                  }
                  if (test.record.failed()) {
                      plan.a_test_failed = true;
                  }
                  if (last && suite.set_up_ran) {
                      RecordScope const scope(suite.hooks, id);
                      run_suite_hook(suite.tear_down, "TearDownTestSuite()");
                  }
                  // What the test printed through C stdio, which is not captured, leaves before
                  // its block rather than at the process's end.
                  std::fflush(stdout);
                  return std::nullopt;
              })};
    made.descriptor.name = test.full_name;
    made.descriptor.source_path = test.info->file();
    made.descriptor.start_line = static_cast<std::uint64_t>(test.info->line());
    made.descriptor.case_kind = CaseKind::Unit;
    made.descriptor.chain = chain;
    return made;
}

std::vector<Case> cases_of(Plan& plan, const std::vector<std::size_t>& suite_order) {
    std::vector<Case> cases;
    for (std::size_t const index : suite_order) {
        auto& suite = plan.suites[index];
        std::size_t seen = 0;
        for (auto* const test : suite.tests) {
            if (!test->runs) {
                continue;
            }
            ++seen;
            cases.push_back(
                case_of(plan, *test, suite, seen == 1, seen == suite.run_count, index + 1));
        }
    }
    return cases;
}

// The case id the environments' checks are recorded under: none of a test.
constexpr std::uint64_t environment_scope = static_cast<std::uint64_t>(-1);

bool colour_for(ColourChoice choice) {
    switch (choice) {
    case ColourChoice::Yes:
        return true;
    case ColourChoice::No:
        return false;
    case ColourChoice::Auto:
        break;
    }
    return platform::is_terminal(platform::StdStream::Out);
}

// GoogleTest's seeds run from 1 to 99999: the clock's milliseconds brought into that range.
std::uint64_t seed_from_clock() {
    auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return static_cast<std::uint64_t>(now - 1) % 99999 + 1;
}

struct IterationEnd {
    bool passed = false;
    bool ended_early = false;
};

// One run of the tests: none when writing its reports failed (the error is shown).
std::optional<IterationEnd> run_iteration(Plan& plan, const Flags& flags, const ConsoleStyle& style,
                                          ShardChoice shard, std::uint64_t seed,
                                          Iteration iteration, const Settings& settings) {
    std::vector<std::size_t> suite_order;
    for (std::size_t index = 0; index < plan.suites.size(); ++index) {
        suite_order.push_back(index);
    }
    std::string notes;
    if (flags.repeat != 1) {
        notes += "\nRepeating all tests (iteration " + std::to_string(iteration.index + 1) +
                 ") . . .\n\n";
    }
    if (shard.total > 1) {
        notes += "Note: This is test shard " + std::to_string(shard.index + 1) + " of " +
                 std::to_string(shard.total) + ".\n";
    }
    if (flags.shuffle) {
        suite_order = shuffle_plan(plan, seed);
        notes += "Note: Randomizing tests' orders with a seed of " + std::to_string(seed) + " .\n";
    }
    // A death test's child: its output is the statement's, for the parent to judge.
    bool const heads = console_listening() && !runs_as_child(settings);
    if (!style.brief && heads && !notes.empty()) {
        (void)platform::write_all(platform::StdStream::Out, notes);
    }
    auto* const unit = testing::UnitTest::GetInstance();
    tell_listeners([&](testing::TestEventListener& listener) {
        listener.OnTestIterationStart(*unit, iteration.index);
    });
    if (heads) {
        (void)platform::write_all(platform::StdStream::Out,
                                  console_run_head(plan, style, iteration.sets_up));
    }
    auto const& environments = registered_environments();
    if (iteration.sets_up) {
        tell_listeners([&](testing::TestEventListener& listener) {
            listener.OnEnvironmentsSetUpStart(*unit);
        });
        RecordScope const scope(plan.environments, environment_scope);
        for (auto* const environment : environments) {
            run_environment_step([&] { environment->SetUp(); }, "SetUp()");
        }
        tell_listeners_reversed(
            [&](testing::TestEventListener& listener) { listener.OnEnvironmentsSetUpEnd(*unit); });
    }
    auto* const cases = &kept_run().cases;
    cases->clear();
    // A fatal failure or a skip in an environment's set-up leaves every test unrun (and so not
    // failed), as GoogleTest leaves them.
    if (!plan.environments.fatal() && !plan.environments.skipped()) {
        *cases = cases_of(plan, suite_order);
    }
    std::uint64_t const workers = flags.worker_threads.value_or(default_worker_count(settings));
    FrontReporter reporter(plan, style, iteration, flags.xml_output, [&] {
        RecordScope const scope(plan.environments, environment_scope);
        for (auto environment = environments.rbegin(); environment != environments.rend();
             ++environment) {
            run_environment_step([&] { (*environment)->TearDown(); }, "TearDown()");
        }
    });
    auto const passed = run_hosted(*cases, reporter, workers, settings);
    if (!passed) {
        (void)platform::write_all(platform::StdStream::Err,
                                  "error: " + passed.error().describe() + "\n");
        return std::nullopt;
    }
    return IterationEnd{passed.value(), reporter.ended_early()};
}

int run_all(const Settings& settings) {
    // What the suite's own main printed through C stdio before the run leaves before the run's
    // reports, which do not go through it.
    std::fflush(stdout);
    std::vector<std::size_t> kept;
    Flags const flags = initialised_flags() ? *initialised_flags() : read_flags({}, kept);
    if (!flags.errors.empty()) {
        std::string text;
        for (auto const& error : flags.errors) {
            text += "error: " + error + "\n";
        }
        (void)platform::write_all(platform::StdStream::Err, text);
        return 1;
    }
    if (flags.help) {
        (void)platform::write_all(platform::StdStream::Out, help_text());
        return 0;
    }
    testing::internal::expand_parameterized_suites();
    Plan* const plan = &kept_run().plan;
    plan->fail_fast = flags.fail_fast;
    if (flags.shard_status_file) {
        if (auto const touched = touch_file(*flags.shard_status_file); !touched) {
            (void)platform::write_all(platform::StdStream::Err,
                                      "error: " + touched.error().describe() + "\n");
            return 1;
        }
    }
    // A listing holds every shard's tests, as GoogleTest's does.
    ShardChoice const shard = flags.list_tests || !flags.shard_total
                                  ? ShardChoice{}
                                  : ShardChoice{*flags.shard_total, flags.shard_index.value_or(0)};
    make_plan(*plan, Filter(flags.filter), flags.also_run_disabled, shard);
    if (flags.list_tests) {
        auto const written = platform::write_all(platform::StdStream::Out, listing(*plan));
        return written ? 0 : 1;
    }
    ConsoleStyle const style{colour_for(flags.colour), flags.brief, flags.print_time};
    auto* const unit = testing::UnitTest::GetInstance();
    tell_listeners(
        [&](testing::TestEventListener& listener) { listener.OnTestProgramStart(*unit); });
    std::uint64_t seed = flags.random_seed != 0 ? flags.random_seed : seed_from_clock();
    bool const forever = flags.repeat < 0;
    bool all_passed = true;
    for (std::int64_t index = 0; forever || index < flags.repeat; ++index) {
        // For ever, the environments are set up and torn down each time, as GoogleTest does.
        bool const last = !forever && index + 1 == flags.repeat;
        Iteration const iteration{static_cast<int>(index), index == 0 || forever, last || forever,
                                  last};
        if (index != 0) {
            clear_tests(*plan);
            make_plan(*plan, Filter(flags.filter), flags.also_run_disabled, shard);
            // The next seed, as GoogleTest takes it.
            seed = seed == 99999 ? 1 : seed + 1;
        }
        auto const ran = run_iteration(*plan, flags, style, shard, seed, iteration, settings);
        if (!ran) {
            return 1;
        }
        all_passed = all_passed && ran->passed;
        if (ran->ended_early) {
            break;
        }
    }
    return all_passed ? 0 : 1;
}

template <class Char>
void init(int* argc, Char** argv) {
    std::vector<std::string> arguments;
    for (int index = 0; argc != nullptr && argv != nullptr && index < *argc; ++index) {
        std::string text;
        for (Char const* c = argv[index]; *c != 0; ++c) {
            // Flags are ASCII: other characters only need to stay other than a flag's.
            text += static_cast<unsigned>(*c) < 0x80 ? static_cast<char>(*c) : '?';
        }
        arguments.push_back(std::move(text));
    }
    std::vector<std::size_t> kept;
    initialised_flags() = read_flags(arguments, kept);
    if (argc == nullptr || argv == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < kept.size(); ++index) {
        argv[index] = argv[kept[index]];
    }
    *argc = static_cast<int>(kept.size());
    argv[kept.size()] = nullptr;
}

} // namespace

} // namespace verdict::gtest

namespace testing {

void InitGoogleTest(int* argc, char** argv) {
    verdict::gtest::init(argc, argv);
}

void InitGoogleTest(int* argc, wchar_t** argv) {
    verdict::gtest::init(argc, argv);
}

void InitGoogleTest() {
    verdict::gtest::init<char>(nullptr, nullptr);
}

UnitTest* UnitTest::GetInstance() {
    // Never destroyed: its listeners are told of the run's end as the process ends, and a test's
    // thread an early stop left running may still reach it.
    static UnitTest* const instance = new UnitTest;
    return instance;
}

const TestInfo* UnitTest::current_test_info() const {
    return verdict::gtest::current_test();
}

int UnitTest::Run() {
    // GoogleTest's statuses, also when the run itself ends the process.
    verdict::end_failed_runs_with(1);
    int const status = verdict::hosted_entry(
        [](const verdict::Settings& settings) { return verdict::gtest::run_all(settings); });
    // GoogleTest's statuses: a fatal stop of the runner is a failed run.
    return status == 0 ? 0 : 1;
}

} // namespace testing
