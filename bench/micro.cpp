// Micro-benchmarks of the runner's hot paths, as benchmark cases of the runner itself:
// `micro --bench`. Each operation works on inputs made once, outside the timed part.
#include "runner/bench/bench.hpp"
#include "runner/case/capture.hpp"
#include "runner/front/options.hpp"
#include "runner/front/run_rules.hpp"
#include "runner/front/selection.hpp"
#include "runner/report/json_text.hpp"
#include "runner/report/xml_text.hpp"
#include "runner/util/text.hpp"
#include "verdict/case.hpp"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times text encoding, case selection, shuffling and captured printing on synthetic input. Each
// benchmark builds its text or names first, sets the byte count where throughput matters, and
// hands the bencher a closure holding just the repeated part. The dense and log texts are exactly
// 1 MiB each, so results for the same encoder compare directly. The list at the end ties each
// function to the name it is run under.
constexpr std::size_t mebibyte = std::size_t{1} << 20;

// 1 MiB dense with what the encoders must change: two- and three-byte characters, quotes,
// backslashes, tabs, a control byte, the sequences CDATA must split, and (when `invalid`) a
// stray byte that is not UTF-8, in every short line.
std::string printed_text(bool invalid) {
    std::string const line =
        std::string("line: caf\xC3\xA9 \xE2\x9C\x93 \"quoted\" back\\slash\tand ") +
        "]]> <?pi?> \x01 end" + (invalid ? "\xFF" : "") + "\n";
    std::string text;
    text.reserve(mebibyte + line.size());
    // Only whole lines are added, and the rest is filled with 'x', so no multi-byte character is
    // cut at the end. The valid variant has 57-byte lines: 18396 of them make 1048572 bytes,
    // leaving 4 to pad.
    while (text.size() + line.size() <= mebibyte) {
        text += line;
    }
    text.resize(mebibyte, 'x');
    return text;
}

// 1 MiB of log lines as tests print them: ASCII, with a quoted value now and then.
std::string log_text() {
    std::string text;
    // The loop may overshoot by part of one line, which stays under 100 bytes, so the text never
    // reallocates. Cutting it back afterwards is harmless because it is all ASCII.
    text.reserve(mebibyte + 100);
    for (unsigned line = 0; text.size() < mebibyte; ++line) {
        text += "step " + std::to_string(line) + ": checked the parsed record, all fields match";
        text += line % 8 == 0 ? " (\"name\" was \"alarm-" + std::to_string(line) + "\")\n" : "\n";
    }
    text.resize(mebibyte);
    return text;
}

verdict::EntryOutcome lossy_utf8_1mib_ascii(verdict::Bencher& bencher) {
    std::string const text = log_text();
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::lossy_utf8(text); });
    return std::nullopt;
}

verdict::EntryOutcome lossy_utf8_1mib_mixed(verdict::Bencher& bencher) {
    std::string const text = printed_text(true);
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::lossy_utf8(text); });
    return std::nullopt;
}

verdict::EntryOutcome escape_json_text_1mib_dense(verdict::Bencher& bencher) {
    // Without the stray byte the text is valid UTF-8, so this measures escaping and not repair of
    // bad input.
    std::string const text = printed_text(false);
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::escape_json_text(text); });
    return std::nullopt;
}

verdict::EntryOutcome escape_json_text_1mib_log(verdict::Bencher& bencher) {
    std::string const text = log_text();
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::escape_json_text(text); });
    return std::nullopt;
}

verdict::EntryOutcome wrap_cdata_1mib_dense(verdict::Bencher& bencher) {
    std::string const text = printed_text(true);
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::wrap_cdata(text); });
    return std::nullopt;
}

verdict::EntryOutcome wrap_cdata_1mib_log(verdict::Bencher& bencher) {
    std::string const text = log_text();
    bencher.bytes = text.size();
    bencher.iter([&] { return verdict::wrap_cdata(text); });
    return std::nullopt;
}

std::vector<verdict::Case> named_cases(std::size_t count) {
    std::vector<verdict::Case> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char name[40];
        // The modulus spreads neighbouring numbers over 37 modules: case 100 becomes
        // module_26::case_000100.
        std::snprintf(name, sizeof name, "module_%02zu::case_%06zu", i % 37, i);
        cases.push_back(verdict::test(name, [] {}));
    }
    return cases;
}

verdict::EntryOutcome select_100k_names(verdict::Bencher& bencher) {
    std::vector<verdict::Case> const cases = named_cases(100'000);
    verdict::RunnerOptions options;
    // Read as substrings, these overlap on purpose of the data: "::case_0999" lies within
    // "case_09", and the skip "module_07" removes names that "module_0" lets in.
    options.filters = {"module_0", "module_1", "case_05", "case_09", "::case_0999"};
    options.skip = {"module_07", "case_0512", "case_09999", "3::"};
    bencher.iter([&] { return verdict::select_cases(options, cases).size(); });
    return std::nullopt;
}

verdict::EntryOutcome shuffle_order_100k_names(verdict::Bencher& bencher) {
    std::vector<std::string> names;
    for (auto const& test : named_cases(100'000)) {
        names.push_back(test.descriptor.name);
    }
    std::uint64_t seed = 1;
    bencher.iter([&] {
        // The shuffle reorders its argument in place, so each round works on a fresh copy, and the
        // copying is part of the measured time. The seed advances too, giving each round a
        // different one.
        std::vector<std::string> order = names;
        verdict::shuffle_order(seed++, order, [](const std::string& name) {
            return verdict::ShuffleKey{name, false};
        });
        return order.front().size();
    });
    return std::nullopt;
}

// What a case's `std::cout` writes cost while captured: 1 MiB in 64-byte pieces into a fresh
// capture target, then the target's bytes taken as the run loop takes them.
verdict::EntryOutcome capture_write_64b_pieces(verdict::Bencher& bencher) {
    // Checked before anything is timed; the returned text replaces the measurement when there is
    // no capture target.
    if (!verdict::current_capture_target()) {
        return "run with capture on: this measures the captured path";
    }
    std::string const piece(64, 'x');
    bencher.bytes = mebibyte;
    bencher.iter([&] {
        auto const target = std::make_shared<verdict::CaptureBuffer>();
        {
            // The inner block ends the scope before the contents are read. Each round makes 16384
            // writes of 64 bytes, exactly the 1 MiB declared above.
            verdict::CaptureScope const scope(target);
            for (std::size_t written = 0; written < mebibyte; written += piece.size()) {
                std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            }
        }
        return target->contents().size();
    });
    return std::nullopt;
}

} // namespace

// Defined outside the unnamed namespace because the runner must be able to link to it.
std::vector<verdict::Case> verdict::suite_cases() {
    return {
        verdict::bench("capture_write_64b_pieces", capture_write_64b_pieces),
        verdict::bench("escape_json_text_1mib_dense", escape_json_text_1mib_dense),
        verdict::bench("escape_json_text_1mib_log", escape_json_text_1mib_log),
        verdict::bench("lossy_utf8_1mib_ascii", lossy_utf8_1mib_ascii),
        verdict::bench("lossy_utf8_1mib_mixed", lossy_utf8_1mib_mixed),
        verdict::bench("select_100k_names", select_100k_names),
        verdict::bench("shuffle_order_100k_names", shuffle_order_100k_names),
        verdict::bench("wrap_cdata_1mib_dense", wrap_cdata_1mib_dense),
        verdict::bench("wrap_cdata_1mib_log", wrap_cdata_1mib_log),
    };
}
