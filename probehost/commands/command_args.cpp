// An empty `error` with false means the words are not in the command's form:
// the caller shows the command's usage line.
#include "probehost/commands/command_args.h"

#include <algorithm>
#include <cctype>

#include "platform/console.h"
#include "probedrv/host/agdi_types.h"
#include "probehost/base/words.h"
#include "probehost/target/target.h"

namespace probehost {

namespace {

// A number word of a command; false with the message "<what>: bad <name> ...".
bool number_word(const std::string& word, const char* name, uint32_t& value, std::string& error) {
    // The message carries no command name; the command puts its own in front, as "watch: " does
    // for parse_watch_args.
    if (parse_number(word, value)) return true;
    error = std::string("bad ") + name + " \"" + word + "\"";
    return false;
}

// A lone "-" does not count as an option, but "-4" does. The parsers use this to choose between an
// "unknown option" message and the bare usage line.
bool is_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

// Returns false so that a parser can report and leave in one return statement.
bool unknown_option(const std::string& word, std::string& error) {
    error = "unknown option \"" + word + "\"";
    return false;
}

} // namespace

// Any option other than "--base" is read as the offset, so callers must pass only the two names. A
// field changes only when its value parses, and a repeated option replaces the earlier value.
bool ImagePlace::take(const std::string& option, const std::string& value, std::string& error) {
    if (option == "--base") {
        uint32_t b;
        if (!parse_number(value, b)) {
            error = "bad base address \"" + value + "\"";
            return false;
        }
        base = b;
        return true;
    }
    // parse_number yields an unsigned value, so the sign is taken off here and put back below:
    // "-0x100" is parsed as 0x100 and stored as -256.
    const bool negative = !value.empty() && value[0] == '-';
    uint32_t magnitude;
    if (!parse_number(negative ? value.substr(1) : value, magnitude)) {
        error = "bad offset \"" + value + "\"";
        return false;
    }
    // Widened before the negation: a magnitude up to 0xFFFFFFFF fits int64_t with either sign,
    // whereas negating the uint32_t would wrap.
    offset = negative ? -int64_t{magnitude} : int64_t{magnitude};
    return true;
}

namespace {

// IMAGE [BASE] and the options of flash (`flash`) or verify.
bool image_args(bool flash, const Words& args, ImageArgs& out, std::string& error) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // For verify this test and the next fail, so both words end up as unknown options there.
        if (flash && a == "--no-verify") {
            out.verify = false;
        } else if (flash && a == "--restore") {
            out.restore = true;
        } else if (a == "--read-back") {
            out.read_back = true;
        } else if (a == "--base" || a == "--offset") {
            if (i + 1 == args.size()) {
                error = a + " needs a value";
                return false;
            }
            // The next word is consumed as the value whatever it looks like, which is what lets
            // "--offset -0x100" through.
            if (!out.place.take(a, args[++i], error)) return false;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return unknown_option(a, error);
        } else {
            // Only words starting with two dashes were refused above, so one such as "-x" is kept
            // here as an image name or base.
            words.push_back(a);
        }
    }
    // With --restore the image stays empty and success depends only on there being no plain words;
    // BASE is not looked at.
    if (out.restore) {
        if (!words.empty()) error = "--restore takes no image";
        return words.empty();
    }
    if (words.empty() || words.size() > 2) return false;
    out.image = words[0];
    if (words.size() == 2) {
        uint32_t b;
        if (!number_word(words[1], "base address", b, error)) return false;
        // The numbers are compared, not the texts, so BASE 0x8000 together with "--base 32768" is
        // accepted.
        if (out.place.base && *out.place.base != b) {
            error = "two base addresses: " + words[1] + " and --base";
            return false;
        }
        out.place.base = b;
    }
    return true;
}

} // namespace

bool parse_flash_args(const Words& args, ImageArgs& out, std::string& error) {
    return image_args(true, args, out, error);
}

bool parse_verify_args(const Words& args, ImageArgs& out, std::string& error) {
    return image_args(false, args, out, error);
}

bool parse_erase_args(const Words& args, EraseArgs& out, std::string& error) {
    // Both forms leave `sectors` false, which means the whole chip.
    if (args.empty() || (args.size() == 1 && args[0] == "--chip")) return true;
    if (args.size() != 3 || args[0] != "--sectors") {
        if (!args.empty() && is_option(args[0]) && args[0] != "--sectors")
            return unknown_option(args[0], error);
        // "--sectors" with the wrong number of words comes here, and so does a first word that is
        // no option; the empty error brings up the usage line.
        return false;
    }
    out.sectors = true;
    out.address = args[1];
    if (!number_word(args[2], "length", out.length, error)) return false;
    if (out.length == 0) error = "the length is 0";
    return out.length != 0;
}

bool parse_read_args(const Words& args, ReadArgs& out, std::string& error) {
    if (args.size() != 2 && args.size() != 4) {
        // Three words are never valid, but a trailing "-o" gets a message of its own.
        if (args.size() == 3 && args[2] == "-o") error = "-o needs a file name";
        return false;
    }
    if (args.size() == 4) {
        if (args[2] != "-o") return is_option(args[2]) ? unknown_option(args[2], error) : false;
        // An empty `file` in ReadArgs means a dump, so an empty name let through here would
        // silently print the memory instead of writing a file.
        if (args[3].empty()) {
            error = "-o needs a file name, not \"\"";
            return false;
        }
        out.file = args[3];
    }
    out.address = args[0];
    if (!number_word(args[1], "length", out.length, error)) return false;
    // The limit itself is allowed: 0x01000000 passes and 0x01000001 does not.
    if (out.length == 0 || out.length > READ_LIMIT) {
        error = plat::format_text("give a length of 1 to %u bytes (16 MB)", READ_LIMIT);
        return false;
    }
    return true;
}

// The width has no bearing on the words of a read; the parameter keeps the signature equal to
// parse_write_values_args. Without COUNT, the default of 1 in ValuesArgs stands.
bool parse_read_values_args(unsigned, const Words& args, ValuesArgs& out, std::string& error) {
    out.address = args[0];
    if (args.size() > 1 && !number_word(args[1], "count", out.count, error)) return false;
    if (out.count == 0 || out.count > ELEMENT_LIMIT) {
        error = plat::format_text("give 1 to %u values", ELEMENT_LIMIT);
        return false;
    }
    return true;
}

bool parse_write_values_args(unsigned width, const Words& args, ValuesArgs& out,
                             std::string& error) {
    out.address = args[0];
    // All words after the address are values, so an address alone gives 0 and is refused below.
    out.count = static_cast<uint32_t>(args.size() - 1);
    if (out.count == 0 || out.count > ELEMENT_LIMIT) {
        error = plat::format_text("give 1 to %u values", ELEMENT_LIMIT);
        return false;
    }
    // The largest value of `width` bytes: 0xFF for 1, 0xFFFF for 2. With width 1, 0x100 is refused
    // rather than cut to 0.
    const uint64_t limit = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    for (size_t i = 1; i < args.size(); ++i) {
        uint32_t v;
        if (!number_word(args[i], "value", v, error)) return false;
        if (v > limit) {
            error = plat::format_text("%s does not fit %u bits", args[i].c_str(), width * 8);
            return false;
        }
        // Values before a bad one are already stored when the function returns false, so `out` is
        // of use only after true.
        out.values.push_back(v);
    }
    return true;
}

bool parse_fill_args(const Words& args, FillArgs& out, std::string& error) {
    out.address = args[0];
    if (!number_word(args[1], "length", out.length, error)) return false;
    if (out.length == 0 || out.length > READ_LIMIT) {
        error = plat::format_text("give a length of 1 to %u bytes (16 MB)", READ_LIMIT);
        return false;
    }
    uint32_t byte;
    // Checked while still 32 bits wide; the cast below would otherwise turn 0x1FF into 0xFF
    // without a word.
    if (!parse_number(args[2], byte) || byte > 0xFF) {
        error = "\"" + args[2] + "\" is not a byte value (0 to 0xFF)";
        return false;
    }
    out.byte = static_cast<uint8_t>(byte);
    return true;
}

// Each row gives name, access number, word in the register block, shift and bit count. BASEPRI,
// for example, is in word 19 at shift 8 with 8 bits: (word >> 8) & 0xFF. The list is static, so
// pointers to its rows, as RegArgs keeps them, stay valid after the call.
const std::vector<RegisterName>& register_names() {
    // CONTROL, FAULTMASK, BASEPRI and PRIMASK share one word of the block.
    static const std::vector<RegisterName> names = {
        {"r0", 0x00, 0, 0, 32},        {"r1", 0x01, 1, 0, 32},       {"r2", 0x02, 2, 0, 32},
        {"r3", 0x03, 3, 0, 32},        {"r4", 0x04, 4, 0, 32},       {"r5", 0x05, 5, 0, 32},
        {"r6", 0x06, 6, 0, 32},        {"r7", 0x07, 7, 0, 32},       {"r8", 0x08, 8, 0, 32},
        {"r9", 0x09, 9, 0, 32},        {"r10", 0x0A, 10, 0, 32},     {"r11", 0x0B, 11, 0, 32},
        {"r12", 0x0C, 12, 0, 32},      {"sp", 0x0D, 13, 0, 32},      {"lr", 0x0E, 14, 0, 32},
        {"pc", 0x0F, 15, 0, 32},       {"xpsr", 0x0800, 16, 0, 32},  {"msp", 0x10, 17, 0, 32},
        {"psp", 0x11, 18, 0, 32},      {"primask", 0x21, 19, 0, 1},  {"basepri", 0x20, 19, 8, 8},
        {"faultmask", 0x22, 19, 16, 1}, {"control", 0x23, 19, 24, 8},
    };
    return names;
}

bool parse_reg_args(const Words& args, RegArgs& out, std::string& error) {
    std::string lower = args[0];
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The table has one name per register, so the numbered aliases are mapped to it after
    // lower-casing: "R13" becomes "r13" and then "sp".
    if (lower == "r13") lower = "sp";
    if (lower == "r14") lower = "lr";
    if (lower == "r15") lower = "pc";
    for (const RegisterName& r : register_names())
        if (lower == r.name) out.reg = &r;
    if (!out.reg) {
        std::string names;
        for (const RegisterName& n : register_names())
            names += std::string(names.empty() ? "" : " ") + n.name;
        error = "unknown register \"" + args[0] + "\" (known: " + names + ")";
        return false;
    }
    // No second word means a read, and `value` stays empty to say so.
    if (args.size() < 2) return true;
    uint32_t value;
    if (!number_word(args[1], "value", value, error)) return false;
    // The width is tested first because shifting a 32-bit value by 32 is undefined. For PRIMASK,
    // with 1 bit, 1 >> 1 is 0 and fits, while 2 >> 1 is 1 and is refused.
    if (out.reg->bits < 32 && value >> out.reg->bits) {
        error = plat::format_text("%s holds %u bit(s); 0x%X does not fit", out.reg->name,
                                  out.reg->bits, value);
        return false;
    }
    out.value = value;
    return true;
}

bool parse_reset_args(const Words& args, ResetArgs& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--halt") {
            out.halt = true;
        } else if (args[i] == "--kind" && i + 1 < args.size()) {
            // The index moves on to the value here, so args[i] in the message below is the kind
            // and not "--kind".
            out.kind_option = reset_option(args[++i]);
            if (!out.kind_option) {
                error = "--kind takes hw, vector or system, not \"" + args[i] + "\"";
                return false;
            }
        } else {
            // A "--kind" as the last word lands here and gets the usage line instead of being
            // called unknown.
            return args[i] != "--kind" && is_option(args[i]) ? unknown_option(args[i], error)
                                                              : false;
        }
    }
    return true;
}

bool parse_step_args(const Words& args, uint32_t& count, std::string& error) {
    count = 1;
    if (args.empty()) return true;
    // Zero is refused explicitly, since it parses as a number.
    if (!parse_number(args[0], count) || count == 0) {
        error = "bad step count \"" + args[0] + "\"";
        return false;
    }
    return true;
}

bool parse_watch_args(const Words& args, WatchArgs& out, std::string& error) {
    out.address = args[0];
    if (!number_word(args[1], "length", out.length, error)) return false;
    if (out.length == 0) {
        error = "the length is 0";
        return false;
    }
    // The word is kept beside the flag because the command repeats it in its messages and in the
    // "access" field.
    out.access_word = args[2];
    if (args[2] == "r")
        out.access = BP_ACCESS_READ;
    else if (args[2] == "w")
        out.access = BP_ACCESS_WRITE;
    else if (args[2] == "rw")
        out.access = BP_ACCESS_READ_WRITE;
    else {
        error = "access must be r, w or rw, not \"" + args[2] + "\"";
        return false;
    }
    return true;
}

bool parse_delete_args(const Words& args, DeleteArgs& out, std::string& error) {
    out.all = args[0] == "all";
    // Only the form is checked: whether a point has that number is known once the command runs,
    // and Commands::remove reports it.
    if (out.all || parse_number(args[0], out.number)) return true;
    error = "give a number from \"breaks\" or all, not \"" + args[0] + "\"";
    return false;
}

namespace {

// Shared by run and wait; `until_allowed` is true for run and also admits --semihosting. The loop
// steps by two because the other options come with a value.
bool run_or_wait_args(bool until_allowed, const Words& args, RunArgs& out, std::string& error) {
    for (size_t i = 0; i < args.size(); i += 2) {
        const std::string& a = args[i];
        if (a == "--semihosting" && until_allowed) {
            out.semihosting = true;
            // This option has no value, so one step is taken back. At index 0 the unsigned counter
            // wraps to its maximum, and the loop's += 2 brings it to 1, the next word.
            --i;
            continue;
        }
        if (a != "--timeout" && (a != "--until" || !until_allowed))
            return is_option(a) ? unknown_option(a, error) : false;
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        if (a == "--until") {
            // Kept as a word, since it may be a symbol that can be resolved only when the command
            // runs.
            out.until = args[i + 1];
            continue;
        }
        uint32_t t;
        if (!parse_number(args[i + 1], t)) {
            error = "bad time-out \"" + args[i + 1] + "\": give whole seconds (0: no limit)";
            return false;
        }
        // An explicit 0 is stored as a value, so "no limit" stays distinct from no --timeout at
        // all, which leaves the field empty.
        out.timeout_s = t;
    }
    return true;
}

} // namespace

bool parse_run_args(const Words& args, RunArgs& out, std::string& error) {
    return run_or_wait_args(true, args, out, error);
}

bool parse_wait_args(const Words& args, RunArgs& out, std::string& error) {
    return run_or_wait_args(false, args, out, error);
}

} // namespace probehost
