#pragma once
// The Cortex-M register view: the host's group and item tables, the
// operations that format, read and change register values, and the two
// functions handed to the host with the view.
#include <cstdint>

#include "probedrv/host/agdi_types.h"
#include "probedrv/base/regview_ops.h"

namespace probedrv {

constexpr uint32_t REGVIEW_GROUP_COUNT = 4;
constexpr uint32_t REGVIEW_ITEM_COUNT = 37;

// Item ids.
constexpr uint32_t REG_ID_MSP = 0x0010;
constexpr uint32_t REG_ID_PSP = 0x0011;
constexpr uint32_t REG_ID_BASEPRI = 0x0020;
constexpr uint32_t REG_ID_PRIMASK = 0x0021;
constexpr uint32_t REG_ID_FAULTMASK = 0x0022;
constexpr uint32_t REG_ID_CONTROL = 0x0023;
constexpr uint32_t REG_ID_MODE = 0x0030;
constexpr uint32_t REG_ID_PRIVILEGE = 0x0031;
constexpr uint32_t REG_ID_STACK = 0x0032;
constexpr uint32_t REG_ID_STATES = 0x0033;
constexpr uint32_t REG_ID_SEC = 0x0034;
constexpr uint32_t REG_ID_PC_WRITE = 0x0500;
constexpr uint32_t REG_ID_XPSR = 0x0800;
constexpr uint32_t REG_ID_N = 0x0801;
constexpr uint32_t REG_ID_T = 0x0806;
constexpr uint32_t REG_ID_IT = 0x0807;
constexpr uint32_t REG_ID_ISR = 0x0808;

// The one view of the Cortex-M0 and Cortex-M3 rows of the registry.
extern const regview_ops cortex_m_regview;

int regview_format(uint32_t id, void* value_out, char* text_out);
int regview_set(uint32_t id, uint32_t value_in);
int regview_get(uint32_t id, uint32_t* value_out);

// Functions of the descriptor.
void regview_refresh(agdi_reg_item* item);
uint32_t regview_host_set(agdi_reg_item* item, uint32_t value);

// The descriptor of a view for callback 3.
agdi_regview_desc regview_descriptor(const regview_ops& view);

struct regview_binding {
    const char* arch_name; // null ends the table; matched ignoring case
    const regview_ops* ops;
};

// The register view of an architecture (names compared ignoring case), or
// null; Cortex-M0 has a view but no core operations.
const regview_ops* find_regview(const char* arch_name);

} // namespace probedrv
