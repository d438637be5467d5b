#pragma once
// The host's structures as the driver sees them. Only the named fields are
// used; the reserved bytes keep every named field at the host's byte offset in
// the 32-bit Windows build. In 64-bit builds the pointer-sized fields grow and
// the fields after them move, but their order stays.
#include <cstddef>
#include <cstdint>

struct agdi_bp;
struct agdi_reg_item;

// The host's general callback; for code 16 the result is a pointer.
using host_callback_fn = uintptr_t (*)(uint32_t code, void* arg);
using status_text_fn = void (*)(const char* text);
using regview_refresh_fn = void (*)(agdi_reg_item* item);
using regview_host_set_fn = uint32_t (*)(agdi_reg_item* item, uint32_t value);
// Takes one message of the driver in place of its message box: the box's
// caption and text, and its kind (MESSAGE_WARNING or MESSAGE_ERROR).
using message_handler_fn = void (*)(const char* caption, const char* text, uint32_t kind);
constexpr uint32_t MESSAGE_WARNING = 0;
constexpr uint32_t MESSAGE_ERROR = 1;

// AG_Init function codes (the low 16 bits of its first argument).
constexpr uint32_t AG_INIT_INITIALISE = 0x0100;
constexpr uint32_t AG_INIT_FEATURE_FIRST = 0x0201; // feature queries 0x0201-0x0207
constexpr uint32_t AG_INIT_FEATURE_LAST = 0x0207;
constexpr uint32_t AG_INIT_FEATURE_9 = 0x020E;
constexpr uint32_t AG_INIT_ACCEPTED = 0x030E;
constexpr uint32_t AG_INIT_SET_PC_VARIABLE = 0x030F;
constexpr uint32_t AG_INIT_SET_CALLBACK = 0x0312;
constexpr uint32_t AG_INIT_FLASH_ERASE = 0x0313;
constexpr uint32_t AG_INIT_FLASH_DOWNLOAD = 0x0314;
// Ours, not the IDE's (it verifies by reading memory): compares the image's
// flash part with the target; probehost asks for it.
constexpr uint32_t AG_INIT_FLASH_VERIFY = 0x03F0;
// Ours too: the argument is a message_handler_fn (null: message boxes again).
// A host without windows, such as probehost, takes the driver's messages
// itself instead of the modal boxes; the IDE never sends this code.
constexpr uint32_t AG_INIT_SET_MESSAGE_HANDLER = 0x03F1;
constexpr uint32_t AG_INIT_END_DEBUG = 0x040C;
// 0 with the core reset and halted and the PC stored; 1 when it failed, with
// the error recorded and shown and EXIT asked of the host.
constexpr uint32_t AG_INIT_RESET = 0x040D;
constexpr uint32_t AG_INIT_MARK_INITIALISED = 0x0410;

// AG_GoStep codes.
constexpr uint32_t AG_GO_STOP = 1;
constexpr uint32_t AG_GO_STEP = 2;
constexpr uint32_t AG_GO_RUN_TO = 3;
constexpr uint32_t AG_GO_RUN = 4;

// Codes of the general callback.
constexpr uint32_t HOST_CB_PROGRESS = 2;
constexpr uint32_t HOST_CB_REGVIEW = 3;
constexpr uint32_t HOST_CB_COMMAND = 4;
constexpr uint32_t HOST_CB_REFRESH = 5;
constexpr uint32_t HOST_CB_NEXT_BLOCK = 15;
constexpr uint32_t HOST_CB_TARGET_INFO = 16;

// Address structure of AG_GoStep and AG_MemAcc.
struct agdi_addr {
    uint32_t address;
    uint32_t extra; // cleared by a memory read for the host's window
};

// Host breakpoint record.
constexpr uint32_t BP_KIND_MASK = 0x0F;
constexpr uint32_t BP_KIND_EXEC = 0;
constexpr uint32_t BP_KIND_ACCESS = 2;
constexpr uint32_t BP_ENABLED = 0x10;
constexpr uint16_t BP_ACCESS_READ = 1;
constexpr uint16_t BP_ACCESS_WRITE = 2;
constexpr uint16_t BP_ACCESS_READ_WRITE = 3;

struct agdi_bp {
    agdi_bp* next;        // 0x00
    agdi_bp* prev;        // 0x04
    uint32_t kind_flags;  // 0x08: kind in bits 0-3, BP_ENABLED
    uint32_t address;     // 0x0C
    uint32_t reserved[2]; // 0x10
    uint32_t count;       // 0x18: watched length = count * unit
    uint32_t unit;        // 0x1C
    uint16_t access;      // 0x20: BP_ACCESS_*
    uint16_t reserved2;
};

// Target information the host hands out through callback 16.
constexpr uint32_t TI_NO_REFRESH = 0x08;    // in notify_flags
constexpr uint32_t TI_INIT_DONE = 0x40;     // in init_flags, set by AG_Init 0x0410
constexpr uint32_t TI_RUN_TO_FAILED = 0x08; // in run_flags

struct agdi_target_info {
    uint8_t reserved0[0x14];
    uint32_t notify_flags; // 0x14
    uint8_t reserved1[0x78 - 0x18];
    uint32_t init_flags; // 0x78
    uint8_t reserved2[0xD0 - 0x7C];
    agdi_bp* bp_head; // 0xD0
    agdi_bp* bp_tail; // 0xD4
    uint8_t reserved3[0x11C - 0xD8];
    uint32_t run_flags; // 0x11C
    uint8_t reserved4[0x264 - 0x120];
    status_text_fn status_text; // 0x264
};

// Register view: groups and items are packed to the byte, as the host reads
// them.
#pragma pack(push, 1)
struct agdi_reg_group {
    uint8_t zero;
    uint8_t display; // host display flags
    const char* name;
};

struct agdi_reg_item {
    uint8_t one;
    uint8_t group; // index into the group table
    uint8_t zero;
    uint16_t id;
    char name[16];
    uint8_t is_pc;
    uint8_t changeable;
    uint8_t changed; // kept by the refresh function
    uint8_t redraw;  // kept by the refresh function
    char text[32];
    uint8_t value[8]; // up to 64 bits, little-endian
};
#pragma pack(pop)

// Handed to the host with callback 3.
struct agdi_regview_desc {
    uint32_t group_count;
    uint32_t item_count;
    const agdi_reg_group* groups;
    agdi_reg_item* items;
    regview_refresh_fn refresh;
    regview_host_set_fn set;
};

// Argument record of EnumUvARM7: the texts live inside the record.
constexpr size_t CONNECT_PATH_SIZE = 0x104;
constexpr size_t CONNECT_OPTIONS_SIZE = 0x1410 - 0x514;
constexpr size_t CONNECT_DEVICE_SIZE = 0x100;

struct agdi_connect_rec {
    char reserved0[0x410];
    char driver_path[CONNECT_PATH_SIZE];   // 0x410
    char options[CONNECT_OPTIONS_SIZE];    // 0x514
    char device_name[CONNECT_DEVICE_SIZE]; // 0x1410
};

// Argument record of DllUv3Cap.
struct agdi_setup_rec {
    uint32_t reserved0;
    const char* driver_path; // 0x04
    uint32_t reserved1;
    uint32_t option_size; // 0x0C: bytes in the option buffer
    uint32_t reserved2;
    char* options;            // 0x14: in and out
    const char* project_path; // 0x18
};

// One block of the program image, handed over by callback 15; a block of size
// 0 ends the chain.
struct flash_block {
    uint32_t start;
    uint32_t size;
    const uint8_t* data;
};

// Progress record of callback 2.
constexpr uint32_t PROGRESS_START = 1;
constexpr uint32_t PROGRESS_END = 2;
constexpr uint32_t PROGRESS_STEP = 3;

struct agdi_progress {
    uint32_t job; // PROGRESS_*
    int32_t low;
    int32_t high;
    int32_t position;
    const char* label; // with PROGRESS_START
};

// The register record of AG_AllReg: the core's register block.
constexpr size_t AGDI_REG_WORDS = 22;

static_assert(sizeof(agdi_reg_item) == 65);
static_assert(sizeof(agdi_reg_group) == 2 + sizeof(void*));
static_assert(offsetof(agdi_connect_rec, driver_path) == 0x410);
static_assert(offsetof(agdi_connect_rec, options) == 0x514);
static_assert(offsetof(agdi_connect_rec, device_name) == 0x1410);
static_assert(offsetof(agdi_reg_item, id) == 3);
static_assert(offsetof(agdi_reg_item, name) == 5);
static_assert(offsetof(agdi_reg_item, is_pc) == 21);
static_assert(offsetof(agdi_reg_item, changeable) == 22);
static_assert(offsetof(agdi_reg_item, changed) == 23);
static_assert(offsetof(agdi_reg_item, redraw) == 24);
static_assert(offsetof(agdi_reg_item, text) == 25);
static_assert(offsetof(agdi_reg_item, value) == 57);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(agdi_reg_group) == 6);
static_assert(offsetof(agdi_addr, extra) == 4);
static_assert(offsetof(agdi_bp, next) == 0x00);
static_assert(offsetof(agdi_bp, kind_flags) == 0x08);
static_assert(offsetof(agdi_bp, address) == 0x0C);
static_assert(offsetof(agdi_bp, count) == 0x18);
static_assert(offsetof(agdi_bp, unit) == 0x1C);
static_assert(offsetof(agdi_bp, access) == 0x20);
static_assert(offsetof(agdi_target_info, notify_flags) == 0x14);
static_assert(offsetof(agdi_target_info, init_flags) == 0x78);
static_assert(offsetof(agdi_target_info, bp_head) == 0xD0);
static_assert(offsetof(agdi_target_info, bp_tail) == 0xD4);
static_assert(offsetof(agdi_target_info, run_flags) == 0x11C);
static_assert(offsetof(agdi_target_info, status_text) == 0x264);
static_assert(sizeof(agdi_regview_desc) == 6 * 4);
static_assert(offsetof(agdi_setup_rec, driver_path) == 0x04);
static_assert(offsetof(agdi_setup_rec, option_size) == 0x0C);
static_assert(offsetof(agdi_setup_rec, options) == 0x14);
static_assert(offsetof(agdi_setup_rec, project_path) == 0x18);
static_assert(offsetof(flash_block, size) == 4);
static_assert(offsetof(flash_block, data) == 8);
#endif
