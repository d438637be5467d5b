#pragma once
// A fake core and a fake host for the tests of the host interface: the core
// records what it is asked, the host records its callbacks and boxes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "probedrv/engine/context.h"
#include "probedrv/host/agdi_types.h"

using namespace probedrv;

struct FakeCore {
    uint32_t regs[CORE_REG_COUNT] = {};
    std::vector<std::vector<uint32_t>> written_blocks;
    uint32_t state = CORE_HALTED;
    int steps = 0;
    int fail_at_step = -1; // records error 6 at this step (0-based)
    int halts = 0;
    int resets = 0;
    int reset_result = 1;
    int32_t reset_error = 0; // recorded by the reset when not 0
    std::vector<uint32_t> disconnects; // reset_first of each call
    int run_waits = 0;
    int run_to_result = 1;
    std::vector<uint32_t> run_to_calls;
    bool throw_on_step = false;

    // Memory: reads give address-derived bytes; writes are recorded.
    std::vector<std::pair<uint32_t, uint32_t>> reads; // address, length
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;

    std::set<uint32_t> breakpoints;
    std::set<uint32_t> impossible; // addresses that take no breakpoint
    size_t bp_limit = 6;
    int bp_find_calls = 0;
    int bp_clear_alls = 0;
    std::vector<uint32_t> bp_clears;
    std::vector<watchpoint> wp_sets;
    std::vector<watchpoint> wp_clears;
    int wp_set_result = 1;
};

FakeCore& fake_core();
extern const core_ops FAKE_CORE_OPS;

struct Box {
    std::string caption;
    std::string text;
    plat::BoxIcon icon;
};

struct FakeHost {
    agdi_target_info info{};
    uint32_t pc = 0xDEADBEEF;
    std::vector<uint32_t> codes;         // every callback code, in order
    std::vector<std::string> commands;   // texts of callback 4
    std::vector<agdi_progress> progress; // records of callback 2
    std::vector<std::string> progress_labels;
    std::vector<std::string> status_texts;
    const agdi_regview_desc* regview = nullptr;
    std::vector<flash_block> blocks; // the image; callback 15 walks it
    std::vector<Box> boxes;
    bool give_info = true;

    int count(uint32_t code) const;
};

FakeHost& fake_host();
uintptr_t fake_host_callback(uint32_t code, void* arg);

// Resets every module of the driver, then binds the fake core and installs the
// fake host (callback, PC variable) and the box capture.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // AG_Init 0x0100 with the fake core halted.
    void initialise();
    void add_host_bp(agdi_bp& bp, uint32_t address, uint32_t kind_flags);
};
