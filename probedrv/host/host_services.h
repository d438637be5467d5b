#pragma once
// What the driver keeps of the host and the services it asks of it: the
// general callback, the target information, the program-counter variable, the
// status text, the breakpoint list and the messages of the host interface.
#include <cstdint>

#include "probedrv/host/agdi_types.h"

namespace probedrv {

constexpr const char* DRIVER_BOX_CAPTION = "Tarvex-MDK-Driver";
constexpr const char* BREAK_BOX_CAPTION = "Tarvex-Driver";

// Host-facing state; all zero at load and kept across connections.
// Stores the callback and, when it is not null, asks it for the target
// information (code 16).
void set_host_callback(host_callback_fn callback);
agdi_target_info* host_target_info();
uint32_t* host_pc();
void set_host_pc(uint32_t* pc);
uint32_t feature_bits();
void set_feature_bits(uint32_t bits);

// Calls the general callback; 0 without one.
uintptr_t call_host(uint32_t code, void* arg);

// Hands a text to the host's status line, when there is target information
// with a status function and a text.
void show_status(const char* text);

// The check that ends run-control and memory calls: with an error recorded,
// puts "Error: <message>" on the status line, asks the host to execute "EXIT"
// and gives 1; otherwise 0.
uint32_t error_check();
// "Error: <message>" of the recorded error on the status line; nothing
// without one.
void show_error_status();

// Tells the host to refresh its displays unless it asked not to be told.
void notify_host();

// The host's breakpoint list (head at offset 0xD0 of the target information).
// First record with the address, or null.
agdi_bp* host_bp_find(uint32_t address);
// Clears the enabled bit of every record.
void host_bp_disable_all();
// Empties the list: the head and the word beside it become 0.
void host_bp_forget_all();

// The program image: the first block for null, else the block after `prev`.
// Null when the host has no callback or hands back no record.
const flash_block* host_next_block(const flash_block* prev);

// Progress display through callback 2.
void host_progress_start(uint32_t total, const char* label);
// The position never passes the total of the last start.
void host_progress_step(uint32_t done);
void host_progress_end();

// Message boxes of the host interface (warning icon, caption
// "Tarvex-MDK-Driver"; error icon, caption "Tarvex-Driver"), or, while a host
// has set a message handler, the same caption and text handed to it instead.
void show_driver_box(const char* text);
void show_break_box(const char* text);
// Null shows the boxes again. Kept across connections, like the callback.
void set_message_handler(message_handler_fn handler);

} // namespace probedrv
