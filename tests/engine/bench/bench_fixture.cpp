#include "tests/engine/bench/bench_fixture.h"

#include <filesystem>

#include "platform/fs.h"
#include "probedrv/config/global_config.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/context/selection.h"
#include "probedrv/engine/context.h"
#include "probedrv/engine/core_link.h"
#include "probedrv/engine/cortex_m.h"
#include "probedrv/engine/run_control.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/transport.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/common/driver_state.h"

using namespace probedrv;

namespace bench {

namespace fs = std::filesystem;

BenchControl& BenchControl::instance() {
    static BenchControl b;
    return b;
}

BenchControl::BenchControl() {
    const fs::path d = folder.path();
    fs::create_directories(d / "Tarvex");
    dir = d.string();
    const fs::path library = d / plat::shared_library_name("usblink");
    fs::copy_file(PROBESIM_PATH, library, fs::copy_options::overwrite_existing);
    // The test program sits where the driver does, beside the stamped file.
    fs::copy_file(fs::path(plat::program_dir()) / "Tarvex" / "TarvexConfig.xml",
                  d / "Tarvex" / "TarvexConfig.xml", fs::copy_options::overwrite_existing);
    lib = plat::Library(library.string().c_str());
    configure = lib.function<probesim_configure_fn>("probesim_configure");
    set_faults = lib.function<probesim_set_faults_fn>("probesim_set_faults");
    get_counters = lib.function<probesim_get_counters_fn>("probesim_get_counters");
    reset_counters = lib.function<probesim_reset_counters_fn>("probesim_reset_counters");
    advance_us = lib.function<probesim_advance_us_fn>("probesim_advance_us");
    peek = lib.function<probesim_peek_fn>("probesim_peek");
    poke = lib.function<probesim_poke_fn>("probesim_poke");
    load_binary = lib.function<probesim_load_binary_fn>("probesim_load_binary");
    read_reg = lib.function<probesim_read_reg_fn>("probesim_read_reg");
    write_reg = lib.function<probesim_write_reg_fn>("probesim_write_reg");
    core_status = lib.function<probesim_get_core_status_fn>("probesim_get_core_status");
    target_reset = lib.function<probesim_target_reset_fn>("probesim_target_reset");
}

std::string BenchControl::host_path() const {
    return plat::join_path(dir, "probedrv.dll");
}

uint32_t BenchControl::peek32(uint32_t address) const {
    uint32_t v = 0;
    peek(address, &v, 4);
    return v;
}

uint16_t BenchControl::peek16(uint32_t address) const {
    uint16_t v = 0;
    peek(address, &v, 2);
    return v;
}

std::vector<uint8_t> BenchControl::peek_bytes(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    peek(address, out.data(), length);
    return out;
}

uint32_t BenchControl::reg(uint32_t selector) const {
    uint32_t v = 0;
    read_reg(selector, &v);
    return v;
}

probesim_core_status BenchControl::status() const {
    probesim_core_status s{};
    core_status(&s);
    return s;
}

void EngineBench::SetUp() {
    ASSERT_TRUE(sim.lib) << plat::last_library_error();
    restart();
}

void EngineBench::restart() {
    sim.set_faults("");
    reset_driver_state();
    ASSERT_EQ(sim.configure(GetParam().board), 1);
    ASSERT_EQ(set_driver_dir(sim.host_path().c_str()), 1);
    init_settings();
    ASSERT_EQ(last_error(), 0) << global_config_path();
    ASSERT_EQ(select_device(GetParam().device), 1);
    core = current_core();
    ASSERT_EQ(core, &CORTEX_M_CORE_OPS);
    ASSERT_EQ(core->core_init(current_device(), &current_settings()), 1);
    ASSERT_EQ(core_state().state, CORE_IDLE);
}

void EngineBench::TearDown() {
    sim.set_faults("");
    reset_driver_state();
}

void EngineBench::load_program(const char* bin) {
    ASSERT_EQ(sim.load_binary(bin, 0), 1) << bin;
    sim.target_reset(1);
}

void EngineBench::connect() {
    ASSERT_EQ(core->core_connect(), 1) << "error " << last_error();
    ASSERT_EQ(core->core_poll(), CORE_HALTED);
    ASSERT_NE(link_handle(), 0u);
}

void EngineBench::run_to(uint32_t address) {
    ASSERT_EQ(core->core_run_to(address), 1) << "error " << last_error();
    ASSERT_EQ(core->core_read_reg(15), address);
}

void EngineBench::start_counting() {
    sim.get_counters(&start_);
}

traffic EngineBench::counted() const {
    probesim_counters now{};
    sim.get_counters(&now);
    return traffic{now.bulk_writes - start_.bulk_writes, now.bulk_reads - start_.bulk_reads,
                   now.bytes_out - start_.bytes_out, now.bytes_in - start_.bytes_in};
}

std::string board_name(const ::testing::TestParamInfo<board_case>& info) {
    return info.param.board;
}

} // namespace bench
