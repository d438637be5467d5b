// What probehost makes of the debug registers: fault status decoded, the
// vector catch's words, GDB's CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probehost/target/core_debug.h"
#include "probehost/target/target_crc.h"

using namespace probehost;

namespace {

// The status words come in the order CFSR, HFSR, MMFAR, BFAR. An address register counts only
// while its valid bit in CFSR is set: 0x8200 is PRECISERR (bit 9) with BFARVALID (bit 15), so the
// address is printed, while 0x0200 lacks bit 15 and the same BFAR value must be left out. In
// 0x02010000 bits 16 and 25 are set, giving two usage fault lines, lowest bit first.
TEST(FaultStatus, EachCauseOnItsOwnLineWithItsAddress) {
    struct Row {
        const char* what;
        FaultStatus status;
        std::vector<std::string> lines;
    } rows[] = {
        {"nothing set", {}, {}},
        {"a precise bus error with BFAR valid, escalated",
         {0x00008200, 0x40000000, 0, 0x30000000},
         {"BusFault: precise data bus error at 0x30000000 (CFSR.PRECISERR, BFAR)",
          "HardFault: forced (a configurable fault escalated: its handler is disabled or it could "
          "not be taken) (HFSR.FORCED)"}},
        {"a precise bus error whose BFAR is not valid has no address",
         {0x00000200, 0, 0, 0x30000000},
         {"BusFault: precise data bus error (CFSR.PRECISERR)"}},
        {"a data access violation with MMFAR valid",
         {0x00000082, 0, 0x20008000, 0},
         {"MemManage: data access violation at 0x20008000 (CFSR.DACCVIOL, MMFAR)"}},
        {"usage faults, several at once",
         {0x02010000, 0, 0, 0},
         {"UsageFault: undefined instruction (CFSR.UNDEFINSTR)",
          "UsageFault: divide by zero (CFSR.DIVBYZERO)"}},
        {"the FPU used while off",
         {0x00080000, 0, 0, 0},
         {"UsageFault: coprocessor access while the coprocessor is off (FPU not enabled in "
          "CPACR?) (CFSR.NOCP)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Whole lists are compared, so a missing line, an extra one or a changed order fails.
        EXPECT_EQ(describe_fault_status(row.status), row.lines);
    }
}

TEST(VectorCatch, WordsAndText) {
    uint32_t bits = 0;
    std::string error;
    ASSERT_TRUE(parse_vector_catch({"hard", "bus"}, bits, error));
    EXPECT_EQ(bits, scs::VC_HARDERR | scs::VC_BUSERR);
    EXPECT_EQ(vector_catch_text(bits), "hard bus");
    ASSERT_TRUE(parse_vector_catch({"all"}, bits, error));
    // The text follows a fixed order of its own.
    EXPECT_EQ(vector_catch_text(bits), "hard mm bus usage reset");
    ASSERT_TRUE(parse_vector_catch({"none"}, bits, error));
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(vector_catch_text(bits), "none");
    // A value from before the call, which the refused list below has to leave standing.
    bits = scs::VC_HARDERR;
    EXPECT_FALSE(parse_vector_catch({"hard", "segv"}, bits, error));
    EXPECT_EQ(bits, scs::VC_HARDERR) << "a refused list changes nothing";
    EXPECT_NE(error.find("unknown catch \"segv\""), std::string::npos) << error;
}

TEST(GdbCrc, TheCheckValueOfItsPolynomial) {
    // CRC-32/MPEG-2: polynomial 0x04C11DB7, MSB first, from 0xFFFFFFFF.
    const std::string check = "123456789";
    // The length leaves out the string's closing null: the published check value is for the nine
    // digits alone.
    EXPECT_EQ(gdb_crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
              0x0376E6E7u);
    // No final inversion is applied, so no bytes at all give back the starting value, and the null
    // pointer must not be read.
    EXPECT_EQ(gdb_crc32(nullptr, 0), 0xFFFFFFFFu);
}

} // namespace
