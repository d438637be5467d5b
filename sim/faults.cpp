/*
 * Turns a textual fault list into rules and then decides, call by call, which adapter operations
 * misbehave. The parser cuts the list into items and each item into fields, and builds a separate
 * rule set that replaces the active one only when the whole list is valid. The queries afterwards
 * compare those rules with running counters of calls and answers. Counting and asking are tied
 * together, so each event must be reported once and in order: a status poll goes through fail_call
 * before busy_poll.
 */
#include "sim/faults.h"

#include <cctype>

namespace probesim {
namespace {

// Indexed by the value of Entry, so the order must match the enum and each enumerator before Count
// needs a name; index 6, for example, is GetBulkStatus.
constexpr const char* ENTRY_NAMES[] = {"connect",       "disconnect",  "read",
                                       "write",         "setTimeouts", "flushBulkBuffer",
                                       "getBulkStatus", "getInfo"};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string lower(std::string_view s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The loop runs one step past the last character to emit the final part. Empty parts are kept, so
// "fail:read:" gives three fields and an empty string gives one; the result therefore has at least
// one element. The parts are views into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, std::string_view seps) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || seps.find(s[i]) != std::string_view::npos) {
            parts.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    return parts;
}

// Accepts the whole string or nothing, and writes out only on success. A bare "0x" is too short to
// count as a prefix and then fails as decimal at the 'x'.
bool parse_number(std::string_view s, uint64_t* out) {
    unsigned base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // The limit counts digits after the prefix, leading zeros included; sixteen hexadecimal digits
    // fill exactly 64 bits.
    if (s.empty() || s.size() > 16) return false;
    uint64_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            // Only letters get here, since 0 to 9 were taken above: 'B' becomes 'b' - 'a' + 10 =
            // 11.
            d = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        } else {
            return false;
        }
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

// Both sides are lowered because the table itself has mixed case: "Adapter_GetInfo" becomes
// "getinfo" and matches index 7.
bool parse_entry(std::string_view s, Entry* out) {
    std::string name = lower(s);
    if (name.rfind("adapter_", 0) == 0) name.erase(0, 8);
    for (unsigned i = 0; i < static_cast<unsigned>(Entry::Count); ++i) {
        if (name == lower(ENTRY_NAMES[i])) {
            *out = static_cast<Entry>(i);
            return true;
        }
    }
    return false;
}

} // namespace

const char* entry_name(Entry entry) {
    const unsigned i = static_cast<unsigned>(entry);
    return i < static_cast<unsigned>(Entry::Count) ? ENTRY_NAMES[i] : "?";
}

// On success the counters restart from zero along with the rules; on failure both stay as they
// were. Repeated fail and short_answer items add up, while a later busy, idcode or short_read
// replaces the earlier one.
bool Faults::set(std::string_view list, std::string* error) {
    Faults next;
    for (std::string_view item : split(list, ",;")) {
        // Stray separators are harmless, and an empty list is valid and leaves no faults active.
        if (item.empty()) continue;
        std::vector<std::string_view> f = split(item, ":");
        std::string kind = lower(f[0]);
        uint64_t a = 0, b = 0;
        bool ok = false;
        if (kind == "absent" && f.size() == 1) {
            next.absent_ = ok = true;
        } else if (kind == "no_halt_after_reset" && f.size() == 1) {
            next.no_halt_ = ok = true;
        } else if (kind == "idcode" && f.size() <= 2) {
            next.idcode_set_ = true;
            next.idcode_ = WRONG_IDCODE_DEFAULT;
            ok = f.size() == 1 || (parse_number(f[1], &a) && a <= UINT32_MAX);
            if (f.size() == 2) next.idcode_ = static_cast<uint32_t>(a);
        } else if (kind == "busy" && (f.size() == 2 || f.size() == 3)) {
            b = 1;
            ok = parse_number(f[1], &a) && (f.size() == 2 || (parse_number(f[2], &b) && b >= 1));
            next.busy_ = a;
            next.busy_from_ = b;
        } else if (kind == "short_read" && f.size() == 2) {
            // Zero is refused because a stored 0 means no limit.
            ok = parse_number(f[1], &a) && a >= 1 && a <= UINT32_MAX;
            next.short_read_ = static_cast<uint32_t>(a);
        } else if (kind == "short_answer" && (f.size() == 2 || f.size() == 3)) {
            b = 1;
            ok = parse_number(f[1], &a) && a >= 1 &&
                 (f.size() == 2 || (parse_number(f[2], &b) && b >= 1 && b <= UINT32_MAX));
            next.short_answer_.push_back({a, static_cast<uint32_t>(b)});
        } else if (kind == "fail" && f.size() == 3) {
            Entry entry = Entry::Connect;
            std::string_view n = f[2];
            // The '+' is removed before the number is parsed, and the trim below lets "3 +" pass
            // as well as "3+".
            bool onwards = !n.empty() && n.back() == '+';
            if (onwards) n.remove_suffix(1);
            ok = parse_entry(f[1], &entry) && parse_number(trim(n), &a) && a >= 1;
            next.fail_.push_back({entry, a, onwards});
        }
        // An unknown kind or a wrong number of fields also ends here, because ok is still false.
        if (!ok) {
            if (error) *error = std::string(item);
            return false;
        }
    }
    next.text_ = std::string(list);
    *this = next;
    return true;
}

void Faults::clear() {
    *this = Faults();
}

// Counts the call even when no rule exists. With n = 3, the rule "3" hits only the third call,
// "3+" that one and the later ones.
bool Faults::fail_call(Entry entry) {
    uint64_t n = ++calls_[static_cast<unsigned>(entry)];
    for (const FailRule& r : fail_) {
        if (r.entry == entry && (n == r.nth || (r.onwards && n > r.nth))) return true;
    }
    return false;
}

// Rules for the same answer add up: short_answer:2:1 with short_answer:2:3 drops four bytes from
// the second answer.
uint32_t Faults::answer_shortfall() {
    ++answered_;
    uint32_t missing = 0;
    for (const ShortAnswer& s : short_answer_) {
        if (s.nth == answered_) missing += s.missing;
    }
    return missing;
}

// Relies on fail_call having already counted this poll. With busy:2:3, polls 1 and 2 are normal, 3
// and 4 report full, and then busy_ is 0 and polls are normal again.
bool Faults::busy_poll() {
    if (busy_ == 0 || calls(Entry::GetBulkStatus) < busy_from_) return false;
    --busy_;
    return true;
}

// Leaves value untouched when no idcode item is active, so the caller can preload the real one.
bool Faults::wrong_idcode(uint32_t* value) const {
    if (!idcode_set_) return false;
    *value = idcode_;
    return true;
}

} // namespace probesim
