#pragma once
// The driver option string: "tarvex_setcontext" followed by long options,
// carrying the target and download settings between host and driver.
#include <cstddef>

namespace probedrv {

constexpr const char* OPTION_HEAD_WORD = "tarvex_setcontext";
constexpr size_t OPTION_TOKEN_SLOTS = 20;
constexpr size_t OPTION_TOKEN_MAX = 19;

// Applies `text` to the settings. Splits it in place, so it must be writable.
// Failures are recorded in last_error; a text of more tokens than fit records
// "Option string too long" and applies those that fit. An erase mode that is
// not 0, 1 or 2 written as a whole number, and a --driver file that does not
// exist, are refused: the setting keeps its value, the error is recorded with
// the value, and option_string_refused() tells it until the next parse.
void parse_option_string(char* text);
// True when the last parse refused a setting (see above).
bool option_string_refused();

// The context of a connect: settings back to defaults (init_settings), the
// option string applied, the device selected, and the option string applied
// once more over what selecting the device set, so that its reset kind, port
// and algorithm files win over the device file's defaults. 0 when the device
// cannot be selected, or when the option string refused a setting (its
// error recorded): nothing may be erased or programmed under a setting the
// user did not write.
int apply_connect_context(const char* options, const char* device);

// Writes the settings in the fixed written form. 0 (dst unchanged) when the
// text with its terminator does not fit `capacity`.
int format_option_string(char* dst, size_t capacity);

// Splits at spaces outside double quotes, in place; at most OPTION_TOKEN_MAX
// tokens. Returns the number of tokens; `cut`, when given, tells whether text
// was left over.
int split_option_tokens(char* text, char* (&tokens)[OPTION_TOKEN_SLOTS], bool* cut = nullptr);

// Removes every double-quote character, stepping by whole multibyte characters.
void strip_quotes(char* value);

} // namespace probedrv
