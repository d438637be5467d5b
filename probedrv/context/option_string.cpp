/*
 * Turns an option string into the current target and download settings, and writes those settings
 * back out as such a string. The text is cut into tokens in place, getopt_long walks them, and
 * each recognised option goes into the shared settings directly or through the selection
 * functions. A refused value raises a file-wide flag that lasts until the next parse. Connecting
 * parses the same text before and after the device is selected, because selecting overwrites part
 * of what the first pass set.
 */
#include "probedrv/context/option_string.h"

#include "platform/console.h"
#include "platform/fs.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/base/errors.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace probedrv {

namespace {

// Values of the long options without a short form.
constexpr int OPT_DEBUG_PORT = 0x100;
// Both codes lie above the range of a char, so they cannot collide with the letter of a short
// option.
constexpr int OPT_IFRUN = 0x101;

constexpr char SHORT_OPTIONS[] = "l:c:r:d:e:C:";

const struct option LONG_OPTIONS[] = {
    {"link-name", required_argument, nullptr, 'l'},
    {"link-clk", required_argument, nullptr, 'c'},
    {"debug-port", required_argument, nullptr, OPT_DEBUG_PORT},
    {"reset", required_argument, nullptr, 'r'},
    {"driver", required_argument, nullptr, 'd'},
    {"erase", required_argument, nullptr, 'e'},
    {"cache-code", required_argument, nullptr, 'C'},
    {"ifrun", required_argument, nullptr, OPT_IFRUN},
    {nullptr, 0, nullptr, 0},
};

constexpr uint32_t RESET_TYPE_MAX = 3;

// Read as strtoul with base 0 reads it; text that is not a number, or a value
// outside 32 bits, gives 0.
uint32_t option_number(const char* text) {
    if (!text) return 0;
    while (*text == ' ')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Text after the digits is ignored, so "12abc" gives 12. The wide type lets a value past 32
    // bits be seen even where long has only 32.
    if (end == text || errno == ERANGE || value > 0xFFFFFFFFull) return 0;
    const uint32_t v = static_cast<uint32_t>(value);
    // The range test saw the magnitude only; the sign is applied modulo 2^32, so "-1" gives
    // 0xFFFFFFFF.
    return negative ? 0u - v : v;
}

// A setting of the text was refused in this parse.
bool g_refused = false;

// A whole number as strtoul reads it with base 0 and nothing else: no sign,
// no trailing text, at most 32 bits.
bool whole_number(const char* text, uint32_t& value) {
    // strtoull itself would skip leading blanks and take a sign, so the first character must
    // already be a digit.
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // Stopping before the terminator means trailing text: "2x" is refused, and so is "0x", where
    // only the "0" is read.
    if (end == text || *end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

constexpr uint32_t ERASE_MODE_MAX = 2;

void refuse(int32_t code, const char* value) {
    g_refused = true;
    // The value goes into the message in quotes, cut to what a message holds.
    char detail[280];
    // snprintf cuts and terminates an overlong value, which then loses its closing quote.
    std::snprintf(detail, sizeof detail, "\"%s\"", value ? value : "");
    record_error_detail(code, detail);
}

void apply_option(int option, char* value) {
    target_settings& settings = current_settings();
    download_settings& download = current_download();
    switch (option) {
    case 'l':
        // Tokens keep the quotes that held their spaces together, so they are removed here, inside
        // the token's own buffer.
        strip_quotes(value);
        select_adapter(value);
        break;
    case 'c': {
        const uint32_t clock = option_number(value);
        // Unreadable text also arrives as 0, so one test covers both cases and the earlier clock
        // stays.
        if (clock == 0)
            record_error(ERR_INVALID_CLOCK);
        else
            settings.clock_hz = clock;
        break;
    }
    case OPT_DEBUG_PORT:
        set_port(option_number(value));
        break;
    case 'r': {
        const uint32_t reset = option_number(value);
        // A larger number leaves the earlier reset type in place and records nothing.
        if (reset <= RESET_TYPE_MAX) settings.reset_type = reset;
        break;
    }
    case OPT_IFRUN:
        download.run_on_exit = option_number(value);
        break;
    case 'e': {
        // Anything else would erase (or not) in a way the user did not ask.
        uint32_t mode = 0;
        // option_number would turn unreadable text into 0, which is a valid mode, so the strict
        // reader is used here.
        if (whole_number(value, mode) && mode <= ERASE_MODE_MAX)
            download.erase_mode = mode;
        else
            refuse(ERR_ERASE_MODE_REFUSED, value);
        break;
    }
    case 'C':
        settings.cache_code = option_number(value);
        break;
    case 'd':
        strip_quotes(value);
        if (plat::file_exists(value) || plat::dir_exists(value))
            add_flash_algo(value);
        else
            refuse(ERR_ALGO_FILE_MISSING, value);
        break;
    default:
        break;
    }
}

} // namespace

int split_option_tokens(char* text, char* (&tokens)[OPTION_TOKEN_SLOTS], bool* cut) {
    int n = 0;
    if (cut) *cut = false;
    if (!text) return 0;
    bool quoted = false;
    bool in_token = false;
    char* p = text;
    // Stopping at OPTION_TOKEN_MAX keeps the last slot free for the null that ends the array, as
    // argv requires.
    while (*p != '\0' && n < static_cast<int>(OPTION_TOKEN_MAX)) {
        if (!in_token) {
            tokens[n] = p;
            in_token = true;
        }
        if (*p == '"') {
            quoted = !quoted;
            ++p;
        } else if (*p == ' ' && !quoted) {
            // The whole run of spaces is cleared, so several spaces between tokens do not produce
            // empty ones.
            while (*p == ' ')
                *p++ = '\0';
            ++n;
            in_token = false;
        } else {
            ++p;
        }
    }
    // The end of the text ends the last token (an open quote runs to it).
    if (in_token && n < static_cast<int>(OPTION_TOKEN_MAX)) ++n;
    // Spaces after the last token that fits were already consumed above, so they do not count as
    // lost text.
    if (cut) *cut = *p != '\0';
    tokens[n] = nullptr;
    return n;
}

void strip_quotes(char* value) {
    if (!value) return;
    // Puts mblen back into its initial shift state, so an earlier use cannot affect this text.
    std::mblen(nullptr, 0);
    char* out = value;
    const char* in = value;
    while (*in != '\0') {
        if (*in == '"') {
            ++in;
            continue;
        }
        int step = std::mblen(in, MB_CUR_MAX);
        // An invalid sequence gives -1; taking it as a single byte keeps the loop moving and the
        // byte in the result.
        if (step < 1) step = 1;
        for (int i = 0; i < step && *in != '\0'; ++i)
            *out++ = *in++;
    }
    *out = '\0';
}

bool option_string_refused() {
    return g_refused;
}

void parse_option_string(char* text) {
    // Cleared before the early returns, so a null text or one without the head word also leaves no
    // refusal behind.
    g_refused = false;
    if (!text) return;
    const size_t head = std::strlen(OPTION_HEAD_WORD);
    if (std::strncmp(text, OPTION_HEAD_WORD, head) != 0) return;
    char* tokens[OPTION_TOKEN_SLOTS] = {};
    bool cut = false;
    const int count = split_option_tokens(text, tokens, &cut);
    if (count < 1) return;
    // The tokens that do fit are applied; losing the others is said.
    if (cut) record_error(ERR_OPTIONS_TOO_LONG);

    download_settings& download = current_download();
    // The --driver options of this text replace the list instead of adding to it; on the second
    // pass of a connect this drops the defaults that select_device added.
    std::memset(download.algo_path, 0, sizeof download.algo_path);

    // Every parse reads all of its own options, whatever an earlier parse left.
    plat::reset_getopt();
    opterr = 0;
    int option;
    // The head word sits where argv[0] would, which getopt_long skips, so scanning starts at the
    // second token.
    while ((option = getopt_long(count, tokens, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        if (option == '?' || option == ':') continue;
        apply_option(option, optarg);
    }

    // The device's default algorithms serve only when no --driver option put an entry in the list.
    if (flash_algo_count() == 0) add_default_algos();
}

int apply_connect_context(const char* options, const char* device) {
    init_settings();
    if (!options) return 0;
    // Parsing splits the text in place.
    std::vector<char> text(options, options + std::strlen(options) + 1);
    parse_option_string(text.data());
    if (!device || !select_device(device)) return 0;
    // The first parse left terminators in the buffer and may have removed quotes, so the second
    // needs a fresh copy.
    text.assign(options, options + std::strlen(options) + 1);
    parse_option_string(text.data());
    // The flag now speaks for the second parse alone, which read the same text as the first.
    if (option_string_refused()) return 0;
    return check_algorithm_sectors();
}

int format_option_string(char* dst, size_t capacity) {
    if (!dst) return 0;
    const target_settings& s = current_settings();
    const download_settings& d = current_download();
    // The adapter name comes before the clock because selecting a different adapter loads that
    // adapter's default clock, which would replace a clock applied earlier.
    std::string text = plat::format_text(
        "%s --link-name=\"%s\" --link-clk=%d --debug-port=%d --reset=%d "
        "--ifrun=%d --erase=%d --cache-code=%d",
        OPTION_HEAD_WORD, s.adapter_name, static_cast<int32_t>(s.clock_hz), static_cast<int32_t>(s.debug_port),
        static_cast<int32_t>(s.reset_type), static_cast<int32_t>(d.run_on_exit),
        static_cast<int32_t>(d.erase_mode), static_cast<int32_t>(s.cache_code));
    for (uint32_t i = 0; i < MAX_FLASH_ALGOS && d.algo_path[i][0] != '\0'; ++i) {
        // The quotes keep a path with spaces in one token when the string is parsed again.
        text += " --driver=\"";
        text += d.algo_path[i];
        text += '"';
    }
    // The terminator needs a byte too: 100 characters require a capacity of 101.
    if (text.size() >= capacity) return 0;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace probedrv
