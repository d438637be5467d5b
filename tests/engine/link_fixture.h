#pragma once
// Fixture for the probe link: the scripted adapter copied into a driver
// directory of its own under the adapter library's file name, so the driver
// loads it the way it loads the real library.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/clock_testing.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "probedrv/base/errors.h"
#include "probedrv/engine/adapter.h"
#include "probedrv/engine/transport.h"
#include "probedrv/engine/transport_testing.h"
#include "tests/common/driver_state.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/scripted_adapter.h"

using namespace probedrv;

inline constexpr const char* PROBE_ADAPTER = "Stellaris-ICDI-QX";

// Copies a library into place; removing first, as overwriting fails with
// MinGW's file system library.
inline void place_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    std::filesystem::copy_file(from, to);
}

// The scripted adapter's control functions, from the same loaded module the
// driver binds (the extra reference keeps its script alive across unbinds).
struct ScriptedAdapter {
  private:
    // Declared first: it outlives the library loaded from it.
    TempDir folder_{"scripted_adapter"};

  public:
    plat::Library lib;
    scripted_reset_fn reset;
    scripted_call_count_fn call_count;
    scripted_get_call_fn get_call;
    scripted_get_bytes_fn get_bytes;
    scripted_add_answer_fn add_answer;
    scripted_answer_left_fn answer_left;
    scripted_add_status_fn add_status;
    scripted_set_read_limit_fn set_read_limit;
    scripted_fail_fn fail;
    scripted_set_info_fn set_info;
    scripted_set_handle_fn set_handle;
    scripted_set_empty_reads_succeed_fn set_empty_reads_succeed;

    static ScriptedAdapter& instance() {
        static ScriptedAdapter s;
        return s;
    }

    std::string host_path() const { return folder_.file("probedrv.dll"); }

    std::vector<scripted_call> calls() const {
        std::vector<scripted_call> out(call_count());
        for (uint32_t i = 0; i < out.size(); ++i)
            get_call(i, &out[i]);
        return out;
    }

    std::vector<scripted_call> calls_of(uint32_t kind) const {
        std::vector<scripted_call> out;
        for (const scripted_call& c : calls())
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    // Bytes of every write, in call order.
    std::vector<std::vector<uint8_t>> writes() const {
        std::vector<std::vector<uint8_t>> out;
        uint32_t n = call_count();
        for (uint32_t i = 0; i < n; ++i) {
            scripted_call c;
            get_call(i, &c);
            if (c.kind != SC_WRITE) continue;
            std::vector<uint8_t> bytes(get_bytes(i, nullptr, 0));
            get_bytes(i, bytes.data(), static_cast<uint32_t>(bytes.size()));
            out.push_back(std::move(bytes));
        }
        return out;
    }

    void answer(const std::vector<uint8_t>& bytes) {
        add_answer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

  private:
    ScriptedAdapter() {
        const std::string file = folder_.file(adapter_library_file(*find_adapter(PROBE_ADAPTER)));
        place_file(SCRIPTED_ADAPTER_PATH, file);
        lib = plat::Library(file.c_str());
        reset = lib.function<scripted_reset_fn>("scripted_reset");
        call_count = lib.function<scripted_call_count_fn>("scripted_call_count");
        get_call = lib.function<scripted_get_call_fn>("scripted_get_call");
        get_bytes = lib.function<scripted_get_bytes_fn>("scripted_get_bytes");
        add_answer = lib.function<scripted_add_answer_fn>("scripted_add_answer");
        answer_left = lib.function<scripted_answer_left_fn>("scripted_answer_left");
        add_status = lib.function<scripted_add_status_fn>("scripted_add_status");
        set_read_limit = lib.function<scripted_set_read_limit_fn>("scripted_set_read_limit");
        fail = lib.function<scripted_fail_fn>("scripted_fail");
        set_info = lib.function<scripted_set_info_fn>("scripted_set_info");
        set_handle = lib.function<scripted_set_handle_fn>("scripted_set_handle");
        set_empty_reads_succeed =
            lib.function<scripted_set_empty_reads_succeed_fn>("scripted_set_empty_reads_succeed");
    }
};

class LinkTest : public ::testing::Test {
  protected:
    ScriptedAdapter& probe = ScriptedAdapter::instance();

    void SetUp() override {
        ASSERT_TRUE(probe.lib) << plat::last_library_error();
        reset_driver_state();
        ASSERT_EQ(set_driver_dir(probe.host_path().c_str()), 1);
        probe.reset();
    }

    void TearDown() override {
        reset_driver_state();
        plat::set_tick_source(nullptr);
    }

    // Opens the link and forgets the calls of the opening.
    void open_link() {
        ASSERT_EQ(link_open(PROBE_ADAPTER), 1);
        probe.reset();
    }
};
