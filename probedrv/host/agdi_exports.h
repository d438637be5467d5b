#pragma once
// The driver's exports to the host, under their undecorated C names.
#include <cstdint>

#include "platform/export.h"
#include "probedrv/host/agdi_types.h"

// Initialisation, queries and commands; the code is the argument's low 16 bits.
PROBE_EXPORT uint32_t AG_Init(uint32_t code, void* arg);
// Run control: 1 stop, 2 step `count` times, 3 run to the address, 4 run.
PROBE_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, agdi_addr* address);
// Stubs: ignore their arguments and return 0.
PROBE_EXPORT uint32_t AG_HistFunc(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
PROBE_EXPORT uint32_t AG_Serial(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// Memory: 1 read for the host's window, 2 and 3 write, 4 read.
PROBE_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, agdi_addr* address, uint32_t count);
// One register through the view: 1 read into *value, 2 write *value.
PROBE_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t id, uint32_t* value);
// All registers: 1 copies the core's register block (AGDI_REG_WORDS words).
PROBE_EXPORT uint32_t AG_AllReg(uint32_t code, uint32_t* record);
// Attribute table: 1 fills it, 2 stores its address in *out.
PROBE_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t ignored, uint32_t** out);

// Execution breakpoints; `address` points to the target address.
PROBE_EXPORT uint32_t AG_BpInfo(uint32_t code, uint32_t* address);
// Changes of the host's breakpoint records.
PROBE_EXPORT uintptr_t AG_BreakFunc(uint32_t code, uint32_t second, uint32_t third,
                                    agdi_bp* record);

// Connect entry; note the order of the arguments.
PROBE_EXPORT uint32_t EnumUvARM7(agdi_connect_rec* record, uint32_t code);
