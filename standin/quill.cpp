// A stand-in for the `quill` tool: its `new-alarm` command, honest to the tool's contract for
// arguments, body checks, configuration checks and where the alarm is stored.

#include "runner/platform/environment.hpp"
#include "runner/platform/native_string.hpp"
#include "runner/platform/system.hpp"

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace platform = verdict::platform;

// Exit codes split by cause: 1 for a blank or mangled body, 2 for bad arguments and for standard
// input or a message file that cannot be read, 3 for a missing home, a failed configuration check
// or a store that cannot be used.
constexpr int exit_invalid_body = 1;
constexpr int exit_usage = 2;
constexpr int exit_environment = 3;

constexpr std::string_view usage_text =
    "usage: quill new-alarm ID WHEN [--message-file PATH | -- BODY]\n"
    "       (without a body option the body is read from standard input)";

void write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

int refuse_usage(std::string_view why) {
    write_err("quill: " + std::string(why) + "\n" + std::string(usage_text) + "\n");
    return exit_usage;
}

// JSON string syntax: shared by the stored record and the diagnostics, so both show the same text.
std::string json_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        // The unsigned copy makes the range tests right: where char is signed, a UTF-8 byte such
        // as 0xc3 would be negative and count as below 0x20. Bytes from 0x80 up are copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string display(const fs::path& path) {
    return platform::utf8_from_native(path.native());
}

struct ReadOutcome {
    std::optional<std::string> bytes;
    std::string reason; // when there are no bytes
};

ReadOutcome read_whole_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        return {std::nullopt, ec.message()};
    }
    if (fs::is_directory(status)) {
        return {std::nullopt, "it is a directory"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return {std::nullopt, "it cannot be opened"};
    }
    std::string bytes;
    char buffer[65536];
    // The last read usually comes up short and sets the fail state, yet its bytes still count,
    // hence the gcount test. A 70000-byte file gives 65536, then 4464 with the stream failed, then
    // 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // An ordinary end of file sets fail() too, so only bad() can tell a real read error from a
    // finished file.
    if (in.bad()) {
        return {std::nullopt, "reading it failed"};
    }
    return {std::move(bytes), {}};
}

std::optional<std::string> read_standard_input() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        bytes.append(buffer, got);
        // A short count means the end of input or an error, and ferror below tells the two apart.
        // Input of exactly 65536 bytes takes one more pass that adds nothing.
        if (got < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(stdin)) {
        return std::nullopt;
    }
    return bytes;
}

// --- JSON validation ---------------------------------------------------------------------------

enum class JsonKind { Object, Array, String, Number, Literal };

// Checks syntax without building a tree; only the kinds of the top-level object's members are
// kept, since that is all the configuration checks look at.
class JsonChecker {
public:
    // Keeps a view, not a copy, so the text must outlive the checker. Call check() once, before
    // member_kind(): it goes on from the current position and does not reset what it has gathered.
    explicit JsonChecker(std::string_view text) : text_(text) {}

    // Empty when the text is a well-formed document whose top level is an object; otherwise the
    // reason it is not.
    std::optional<std::string> check() {
        skip_space();
        if (at_end()) {
            return at("no value, expected an object");
        }
        // Tested before parsing because value() would accept a document such as `[1]` as good
        // JSON.
        if (peek() != '{') {
            return at("the top level is not an object");
        }
        if (!value(0)) {
            return error_;
        }
        skip_space();
        if (pos_ != text_.size()) {
            return at("unexpected text after the top-level object");
        }
        return std::nullopt;
    }

    // Meaningful once check() has succeeded; after a failure the map may hold just the members
    // read before the error.
    std::optional<JsonKind> member_kind(const std::string& name) const {
        const auto found = members_.find(name);
        if (found == members_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    // Deep enough for any real configuration, shallow enough to keep the stack safe.
    static constexpr int max_depth = 256;

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
    std::map<std::string, JsonKind> members_;
    // The kind of the value parsed last. object() reads it right after value() returns, to label
    // the member.
    JsonKind last_kind_ = JsonKind::Literal;

    // Gives NUL at the end of the text, which matches none of the characters the parser looks for,
    // so callers can compare without a bounds test first.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }

    std::string at(std::string_view what) {
        return std::string(what) + " at byte " + std::to_string(pos_);
    }

    // Records the position current at the call, so pos_ must already stand where the error should
    // be shown. Callers further up just return false, which leaves the first message in place.
    bool fail(std::string_view what) {
        error_ = at(what);
        return false;
    }

    void skip_space() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                break;
            }
            ++pos_;
        }
    }

    bool value(int depth) {
        // The top-level object is depth 0 and each container adds one, so a value at depth 256 is
        // accepted and one at 257 is refused, scalars included. This bounds the recursion through
        // object() and array().
        if (depth > max_depth) {
            return fail("nesting is too deep");
        }
        skip_space();
        if (at_end()) {
            return fail("unexpected end of text, expected a value");
        }
        const char c = peek();
        if (c == '{') {
            last_kind_ = JsonKind::Object;
            return object(depth);
        }
        if (c == '[') {
            last_kind_ = JsonKind::Array;
            return array(depth);
        }
        if (c == '"') {
            std::string ignored;
            last_kind_ = JsonKind::String;
            return string(ignored);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            last_kind_ = JsonKind::Number;
            return number();
        }
        last_kind_ = JsonKind::Literal;
        for (const std::string_view word : {"true", "false", "null"}) {
            // Matches a prefix only: in `[truex]` this passes with pos_ on the `x`, and array()
            // then refuses it as neither a comma nor a closing bracket.
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return true;
            }
        }
        return fail("unexpected character, expected a value");
    }

    bool object(int depth) {
        ++pos_; // '{'
        skip_space();
        // The one place where an object may close without a member. After a comma the loop demands
        // a name, so `{"a":1,}` fails on the brace.
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_space();
            if (peek() != '"') {
                return fail("expected a member name in double quotes");
            }
            std::string name;
            if (!string(name)) {
                return false;
            }
            skip_space();
            if (peek() != ':') {
                return fail("expected ':' after a member name");
            }
            ++pos_;
            if (!value(depth + 1)) {
                return false;
            }
            // Members of nested objects are checked but not kept: `{"env":{"ids":[]}}` records
            // `env` alone.
            if (depth == 0) {
                members_[name] = last_kind_; // a repeated name: the last one counts
            }
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                // The members have overwritten last_kind_ by now: after the inner value of
                // `{"env":{"A":"x"}}` it is String, and without this line `env` would be recorded
                // as a String.
                last_kind_ = JsonKind::Object;
                return true;
            }
            return fail("expected ',' or '}' in an object");
        }
    }

    bool array(int depth) {
        ++pos_; // '['
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!value(depth + 1)) {
                return false;
            }
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                last_kind_ = JsonKind::Array;
                return true;
            }
            return fail("expected ',' or ']' in an array");
        }
    }

    std::optional<unsigned> hex4() {
        // A `u` has just been matched, so pos_ is at most the text's size and the unsigned
        // subtraction cannot wrap. On failure pos_ stays put; it moves by four only once all four
        // digits are good.
        if (text_.size() - pos_ < 4) {
            return std::nullopt;
        }
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        pos_ += 4;
        return code;
    }

    // The range picks the length: the lead byte carries the top bits and each later byte six more.
    // 0xe9 takes two bytes, 0xc3 0xa9; 0x1f600 takes four, 0xf0 0x9f 0x98 0x80.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    // Decodes the string so that member names written with escapes still compare equal.
    bool string(std::string& out) {
        ++pos_; // opening quote
        for (;;) {
            if (at_end()) {
                return fail("unterminated string");
            }
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character inside a string");
            }
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            // At the end of the text this is NUL, which falls to the default case; the step back
            // there puts the reported position on the character that was refused.
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto code = hex4();
                if (!code) {
                    return fail("bad \\u escape");
                }
                if (*code >= 0xd800 && *code < 0xdc00 && text_.substr(pos_, 2) == "\\u") {
                    const std::size_t saved = pos_;
                    pos_ += 2;
                    const auto low = hex4();
                    if (low && *low >= 0xdc00 && *low < 0xe000) {
                        *code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
                    } else {
                        // The second escape was not the other half, so it is put back for the main
                        // loop to decode or refuse by itself.
                        pos_ = saved;
                    }
                }
                append_utf8(out, *code);
                break;
            }
            default:
                --pos_;
                return fail("bad escape in a string");
            }
        }
    }

    bool digits() {
        const std::size_t start = pos_;
        while (peek() >= '0' && peek() <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    bool number() {
        if (peek() == '-') {
            ++pos_;
        }
        // A leading zero stands alone, as JSON requires: `012` ends as a number after the 0, and
        // the caller then fails on the 1.
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return fail("bad number");
        }
        if (peek() == '.') {
            ++pos_;
            if (!digits()) {
                return fail("bad number: no digits after '.'");
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') {
                ++pos_;
            }
            if (!digits()) {
                return fail("bad number: no digits in the exponent");
            }
        }
        return true;
    }
};

// --- Configuration -----------------------------------------------------------------------------

// Reads a configuration file and checks that `member` is there with the wanted kind; reports
// why not on standard error.
bool check_config(const fs::path& path, const std::string& member, JsonKind kind,
                  std::string_view kind_name) {
    const ReadOutcome read = read_whole_file(path);
    if (!read.bytes) {
        write_err("quill: cannot read " + display(path) + ": " + read.reason + "\n");
        return false;
    }
    JsonChecker checker(*read.bytes);
    if (const auto problem = checker.check()) {
        write_err("quill: " + display(path) + " is not valid JSON: " + *problem + "\n");
        return false;
    }
    // An absent member gives an empty optional, which is unequal to every kind, so a missing
    // member and one of the wrong kind share this message.
    if (checker.member_kind(member) != kind) {
        write_err("quill: " + display(path) + " has no " + json_quoted(member) +
                  " member that is " + std::string(kind_name) + "\n");
        return false;
    }
    return true;
}

std::optional<fs::path> home_directory() {
    for (const std::string_view name : {"HOME", "USERPROFILE"}) {
        const auto value = platform::env_native(name);
        // HOME wins when both are set. A variable set to nothing counts as unset, since an empty
        // path would make `.claude` relative to the working directory.
        if (value && !value->empty()) {
            return fs::path(*value);
        }
    }
    return std::nullopt;
}

bool is_blank(std::string_view text) {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            return false;
        }
    }
    return true;
}

// A POSIX-emulation shell rewrites an argument like "/gsd-plan-phase 19" into
// "C:/Program Files/Git/gsd-plan-phase 19"; such a body was never what the caller meant.
bool looks_mangled(std::string_view body) {
    if (body.size() < 3) {
        return false;
    }
    const char drive = body[0];
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    // Only a forward slash counts, so `C:/x` matches and `C:\x` does not.
    return letter && body[1] == ':' && body[2] == '/';
}

bool starts_with_dashes(std::string_view arg) {
    return arg.size() >= 2 && arg.substr(0, 2) == "--";
}

// `args` as UTF-8 text, for matching and messages; `native` the same arguments as the system gave
// them, for the paths among them.
int new_alarm(const std::vector<std::string_view>& args,
              const std::vector<platform::NativeString>& native) {
    // The size test comes first because the others index. Refusing two dashes catches `new-alarm
    // -- text`, where ID and WHEN were left out; a single dash, as in `-5`, passes.
    if (args.size() < 2 || starts_with_dashes(args[0]) || starts_with_dashes(args[1])) {
        return refuse_usage("new-alarm: missing ID and WHEN");
    }
    const std::string id(args[0]);
    const std::string when(args[1]);
    if (id.empty() || when.empty()) {
        return refuse_usage("new-alarm: ID and WHEN must not be empty");
    }

    // What follows ID and WHEN, so rest[1] is args[3] and its system form is native[3]. That index
    // holds only while both vectors have the same order and length.
    const std::vector<std::string_view> rest(args.begin() + 2, args.end());
    std::string body;
    // Set only for a body given as an argument, the one kind a shell could have rewritten; text
    // from a file or standard input may begin with `C:/`.
    bool positional = false;
    if (rest.empty()) {
        auto input = read_standard_input();
        if (!input) {
            write_err("quill: new-alarm: cannot read standard input\n");
            return exit_usage;
        }
        body = std::move(*input);
    } else if (rest[0] == "--message-file") {
        if (rest.size() < 2) {
            return refuse_usage("new-alarm: --message-file needs a PATH");
        }
        if (rest.size() > 2) {
            return refuse_usage("new-alarm: unexpected argument " + json_quoted(rest[2]));
        }
        // As given, so that a name the UTF-8 form could not carry still names the same file.
        const fs::path path(native[3]);
        ReadOutcome read = read_whole_file(path);
        if (!read.bytes) {
            write_err("quill: new-alarm: cannot read message file " + display(path) + ": " +
                      read.reason + "\n");
            return exit_usage;
        }
        body = std::move(*read.bytes);
    } else if (rest[0] == "--") {
        // An unquoted body of two words arrives as two arguments and is refused here, not joined.
        if (rest.size() != 2) {
            return refuse_usage("new-alarm: -- must be followed by exactly one BODY argument");
        }
        body = std::string(rest[1]);
        positional = true;
    } else if (!rest[0].empty() && rest[0][0] == '-') {
        return refuse_usage("new-alarm: unknown option " + json_quoted(rest[0]));
    } else {
        return refuse_usage("new-alarm: unexpected argument " + json_quoted(rest[0]) +
                            " (put -- before a BODY argument)");
    }

    // The body is judged before the environment is looked at, so a blank one exits with 1 even
    // where the configuration is missing too.
    if (is_blank(body)) {
        write_err("quill: new-alarm: NEW-ALARM-INVALID: the body is empty\n");
        return exit_invalid_body;
    }
    if (positional && looks_mangled(body)) {
        write_err("quill: new-alarm: body " + json_quoted(body) +
                  " looks MSYS-mangled (a POSIX path turned into a Windows one); quote it or pass "
                  "it on standard input\nquill: new-alarm: NEW-ALARM-INVALID: mangled body\n");
        return exit_invalid_body;
    }

    const auto home = home_directory();
    if (!home) {
        write_err("quill: neither HOME nor USERPROFILE is set\n");
        return exit_environment;
    }
    const fs::path claude = *home / ".claude";
    // The second file is read only if the first passes, so one run reports at most one
    // configuration problem.
    if (!check_config(claude / "settings.json", "env", JsonKind::Object, "an object") ||
        !check_config(claude / "LIVE_AGENT_IDS.json", "ids", JsonKind::Array, "an array")) {
        return exit_environment;
    }

    const auto spt_home = platform::env_native("SPT_HOME");
    if (!spt_home || spt_home->empty()) {
        write_err("quill: SPT_HOME is not set\n");
        return exit_environment;
    }
    const fs::path store(*spt_home);
    std::error_code ec;
    if (!fs::is_directory(store, ec)) {
        write_err("quill: SPT_HOME " + display(store) + " is not an existing directory\n");
        return exit_environment;
    }

    const fs::path alarms = store / "alarms.jsonl";
    const std::string line = "{\"id\":" + json_quoted(id) + ",\"when\":" + json_quoted(when) +
                             ",\"body\":" + json_quoted(body) + "}\n";
    // Append mode keeps earlier records and creates the file if it is missing. Binary mode stops
    // Windows from turning the final newline into CRLF.
    std::ofstream out(alarms, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.close();
    // Tested after close() because buffered bytes may reach the file only then. A failed open
    // shows up here as well: write() does nothing on such a stream and the fail state remains.
    if (out.fail()) {
        write_err("quill: cannot write " + display(alarms) + "\n");
        return exit_environment;
    }

    write_err("NEW-ALARM-SCHEDULED id=" + id + " when=" + when + "\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_process();
    // From the system's own command line: on Windows `argv` is in the ANSI code page, which loses
    // what it cannot show.
    std::vector<platform::NativeString> native = platform::command_line(argc, argv);
    // The first entry is the program's own name. The guard is needed because erasing from an empty
    // vector is undefined.
    if (!native.empty()) {
        native.erase(native.begin());
    }
    // Owns the text that `args` views, so it is filled before the views are taken: growing it
    // afterwards could move the strings and leave the views dangling.
    std::vector<std::string> texts;
    for (const auto& argument : native) {
        texts.push_back(platform::utf8_from_native(argument));
    }
    const std::vector<std::string_view> args(texts.begin(), texts.end());
    if (args.empty()) {
        return refuse_usage("no command given");
    }
    if (args[0] != "new-alarm") {
        return refuse_usage("unknown command " + json_quoted(args[0]));
    }
    // Both lists drop the command word, which keeps native[i] the system form of args[i], as
    // new_alarm() relies on.
    return new_alarm({args.begin() + 1, args.end()}, {native.begin() + 1, native.end()});
}
