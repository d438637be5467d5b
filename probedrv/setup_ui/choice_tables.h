#pragma once
// What the setup dialog's drop-down lists and radio buttons offer: the text
// shown and the value stored, in the order shown.
#include "probedrv/setup_ui/setup_resources.h"

#include <cstdint>

namespace probedrv {

struct setup_choice {
    const char* text;
    uint32_t value;
};

constexpr setup_choice debug_port_choices[] = {
    {"SWD", 0},
    {"JTAG", 1},
};

constexpr setup_choice clock_choices[] = {
    {"2MHz", 2000000},  {"1MHz", 1000000},  {"500KHz", 500000},
    {"300KHz", 300000}, {"100KHz", 100000},
};

constexpr setup_choice reset_choices[] = {
    {"HW RESET", 0},
    {"SYSRESETREQ", 2},
    {"VECTRESET", 1},
};

struct erase_choice {
    int control_id;
    const char* text;
    uint32_t value;
};

constexpr erase_choice erase_choices[] = {
    {IDC_FLASH_ERASE_FULL, "Erase Full Chip", 2},
    {IDC_FLASH_ERASE_AFFECTED, "Erase Affected", 1},
    {IDC_FLASH_NO_ERASE, "Do not Erase", 0},
};

// Columns of the algorithm lists; the Add dialog shows the first four.
struct algo_column {
    const char* header;
    int page_width; // pixels
    int add_width;  // pixels; -1: not in the Add dialog
};

constexpr algo_column algo_columns[] = {
    {"filePath", 0, 0},      {"Description", 152, 162},  {"Device Type", 152, 152},
    {"Device Size", 72, 72}, {"Address Range", 152, -1},
};

constexpr int ALGO_PAGE_COLUMNS = 5;
constexpr int ALGO_ADD_COLUMNS = 4;

} // namespace probedrv
