/*
 * Turns typed text into words, numbers and addresses, and addresses back into names. Symbols keeps
 * two maps filled together by add: resolve reads the one by name, describe the one by address.
 */
#include "probehost/base/words.h"

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"

namespace probehost {

bool split_words(const std::string& text, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // in_word is kept apart from the word's text so that a pair of quotes with nothing between
    // them still yields an empty word.
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted) return false;
    if (in_word) words.push_back(word);
    return true;
}

bool parse_number(const std::string& text, uint32_t& value) {
    // strtoull would skip the space and accept a sign, so both are refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    // strtoull reports overflow through errno but does not clear it on success, so an old value
    // must go first.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

void Symbols::add(const std::map<std::string, uint32_t>& symbols) {
    for (const auto& [name, address] : symbols) {
        // A name added again takes the new address, while by_address_ keeps the earlier entry as
        // well.
        by_name_[name] = address;
        by_address_.emplace(address, name);
    }
}

bool Symbols::resolve(const std::string& text, uint32_t& address, std::string& error) const {
    // Numbers are tried first, so a symbol spelled like a number cannot be reached by name.
    if (parse_number(text, address)) return true;
    std::string name = text;
    uint32_t offset = 0;
    const size_t plus = text.find('+');
    if (plus != std::string::npos) {
        name = text.substr(0, plus);
        if (!parse_number(text.substr(plus + 1), offset)) {
            error = "bad offset in \"" + text + "\"";
            return false;
        }
    }
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        error = by_name_.empty()
                    ? "\"" + text + "\" is not a number (no symbols loaded: use --symbols ELF)"
                    : "unknown symbol \"" + name + "\"";
        return false;
    }
    // With main at 0x1A0, "main+0x4" gives 0x1A4. The sum wraps at 32 bits.
    address = it->second + offset;
    return true;
}

std::string Symbols::describe(uint32_t address) const {
    std::string text = plat::format_text("0x%08X", address);
    // upper_bound finds the first symbol above the address, so the one before it is the nearest at
    // or below; at the beginning there is none.
    auto it = by_address_.upper_bound(address);
    if (it == by_address_.begin()) return text;
    --it;
    const uint32_t offset = address - it->first;
    // Further than 0x1000 past a symbol, the plain number is returned.
    if (offset > 0x1000) return text;
    return offset ? text + plat::format_text(" (%s+0x%X)", it->second.c_str(), offset)
                  : text + " (" + it->second + ")";
}

} // namespace probehost
