#pragma once
// The target's SW-DP and its AHB-AP (MEM-AP) as the probe reaches them:
// IDCODE, ABORT, CTRL/STAT with the power-up handshake, SELECT, RDBUFF; CSW,
// TAR with auto-increment, DRW and the banked data registers.
#include "sim/chip.h"
#include "sim/time_model.h"

#include <cstdint>

namespace probesim {

inline constexpr uint32_t CSYSPWRUPREQ = 1u << 30;
inline constexpr uint32_t CDBGPWRUPREQ = 1u << 28;
inline constexpr uint32_t STICKYERR = 1u << 5;

class Dap {
  public:
    Dap(Chip& chip, uint32_t idcode) : chip_(chip), idcode_(idcode) {}

    // Target power-on: the debug domain is off again.
    void power_on_reset();
    void set_idcode(uint32_t idcode) { idcode_ = idcode; }

    // Raw debug-port and access-port registers. A refused access answers 0,
    // returns false and leaves STICKYERR set until ABORT clears it.
    bool dp_read(uint32_t reg, uint32_t* value);
    void dp_write(uint32_t reg, uint32_t value);
    bool ap_read(uint32_t reg, uint32_t* value, ns_t now);
    bool ap_write(uint32_t reg, uint32_t value, ns_t now);

    // One memory access as the probe firmware makes it through the MEM-AP:
    // CSW size, TAR, DRW. The firmware clears a sticky error itself. `size`
    // is 1, 2 or 4 with the address aligned to it.
    bool mem_read(uint32_t address, unsigned size, uint32_t* value, ns_t now);
    bool mem_write(uint32_t address, unsigned size, uint32_t value, ns_t now);
    // Whether the next access of `size` needs a CSW write first.
    bool csw_change(unsigned size) const { return csw_size(size) != (csw_ & 7u); }
    bool powered() const;

  private:
    static uint32_t csw_size(unsigned size) { return size == 1 ? 0 : size == 2 ? 1 : 2; }
    bool drw(uint32_t address, uint32_t* value, bool write, ns_t now);

    Chip& chip_;
    uint32_t idcode_;
    uint32_t ctrl_stat_ = 0, select_ = 0, rdbuff_ = 0;
    uint32_t csw_ = 0, tar_ = 0;
};

} // namespace probesim
