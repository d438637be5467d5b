// AG_Init and AG_GoStep against the fake core and host.
#include "host_fixture.h"

#include "probedrv/base/errors.h"
#include "probedrv/host/agdi_exports.h"
#include "probedrv/host/host_services.h"
#include "probedrv/host/host_services_testing.h"

using namespace probedrv;

namespace {

// Uses the fixture unchanged. The separate name only groups the AG_Init cases in the test report.
class InitTest : public HostTest {};

// SetUp has already registered the PC variable and the callback through AG_Init, so the first loop
// also shows that those registrations don't count as initialisation. Only a successful 0x0100
// turns the answers on.
TEST_F(InitTest, FeatureQueriesAnswerZeroUntilInitialisedThenBitsOf0x341) {
    for (uint32_t code : {0x0201u, 0x0207u, 0x020Eu, 0x0205u})
        EXPECT_EQ(AG_Init(code, nullptr), 0u);
    initialise();
    struct Row {
        uint32_t code;
        uint32_t answer;
    } rows[] = {{0x0201, 1}, {0x0202, 0}, {0x0203, 0}, {0x0204, 0}, {0x0205, 0},
                {0x0206, 0}, {0x0207, 1}, {0x020E, 1}, {0x0208, 0}, {0x02FF, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(AG_Init(r.code, nullptr), r.answer) << std::hex << r.code;
    // Only the low 16 bits are the code.
    EXPECT_EQ(AG_Init(0xABCD0201, nullptr), 1u);
}

TEST_F(InitTest, InitialiseHandsOverTheRegisterViewAndStoresThePc) {
    // Has to be set before initialise(), because the PC is read from the core during that call.
    // The host variable starts as 0xDEADBEEF, so finding 0x128 there proves that it was written.
    fake_core().regs[15] = 0x00000128;
    initialise();
    EXPECT_EQ(fake_host().pc, 0x128u);
    // An ASSERT, because the next line dereferences the pointer and a null one would crash the
    // test program instead of failing the test.
    ASSERT_NE(fake_host().regview, nullptr);
    const agdi_regview_desc& d = *fake_host().regview;
    EXPECT_EQ(d.group_count, 4u);
    EXPECT_EQ(d.item_count, 37u);
    ASSERT_NE(d.groups, nullptr);
    ASSERT_NE(d.items, nullptr);
    EXPECT_STREQ(d.groups[0].name, "Core");
    EXPECT_STREQ(d.items[15].name, "R15 (PC)");
    EXPECT_NE(d.refresh, nullptr);
    EXPECT_NE(d.set, nullptr);
    EXPECT_TRUE(fake_host().boxes.empty());
}

TEST_F(InitTest, InitialiseFailureBoxes) {
    // The wording depends on both columns. With an error recorded, an unbound core gives
    // "Error:\nInfo:" plus the message, while a bound one gives "Error:" plus the message and "!".
    // Without a recorded error both give the same generic text.
    struct Row {
        bool core_bound;
        int32_t error;
        const char* text;
    } rows[] = {
        {false, ERR_ADAPTER_NOT_FOUND, "Error:\nInfo:Adapter not found"},
        {false, 0, "Error:Unknown error!"},
        {true, ERR_ADAPTER_NOT_FOUND, "Error:Adapter not found!"},
        {true, 0, "Error:Unknown error!"},
    };
    for (const Row& r : rows) {
        // Run by hand for each row to get a fresh driver and fresh fakes. Otherwise the boxes of
        // earlier rows would pile up and the check for exactly one box would fail from the second
        // row on.
        SetUp();
        // An idle core is what makes initialisation fail in the rows where a core is bound. The
        // fake's own init and connect both report success.
        fake_core().state = CORE_IDLE;
        if (!r.core_bound) set_current_core(nullptr);
        // Recorded before the call, so the expected text also requires that AG_Init doesn't drop
        // an error that is already there.
        if (r.error) record_error(r.error);
        EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
        ASSERT_EQ(fake_host().boxes.size(), 1u);
        EXPECT_EQ(fake_host().boxes[0].caption, "Tarvex-MDK-Driver");
        EXPECT_EQ(fake_host().boxes[0].text, r.text);
        EXPECT_EQ(fake_host().boxes[0].icon, plat::BoxIcon::Warning);
        // A bound core that is not halted is disconnected with a reset.
        EXPECT_EQ(fake_core().disconnects,
                  r.core_bound ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        // A failed initialisation must leave no half-finished state: the host gets no register
        // view, and feature query 0x0201 still answers 0.
        EXPECT_EQ(fake_host().count(HOST_CB_REGVIEW), 0);
        EXPECT_EQ(AG_Init(0x0201, nullptr), 0u);
    }
}

// A host without windows takes the messages through its handler: the same
// caption and text, no box; a null handler brings the boxes back.
struct HandledMessage {
    std::string caption, text;
    uint32_t kind;
};
// Global because the handler is a plain function without a context argument. The fixture doesn't
// empty it, so a test that uses it has to clear it first.
std::vector<HandledMessage> g_handled;
void take_message(const char* caption, const char* text, uint32_t kind) {
    g_handled.push_back({caption, text, kind});
}

TEST_F(InitTest, MessageHandlerTakesTheBoxesOfInitialisationAndRunTo) {
    g_handled.clear();
    EXPECT_EQ(AG_Init(AG_INIT_SET_MESSAGE_HANDLER, reinterpret_cast<void*>(&take_message)), 0u);
    fake_core().state = CORE_IDLE;
    record_error(ERR_ADAPTER_NOT_FOUND);
    EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
    // The fake's disconnect leaves the core idle as well, so the state is put back to halted
    // before the run-to. With run_to_result 0 that call then produces the second message.
    fake_core().state = CORE_HALTED;
    fake_core().run_to_result = 0;
    agdi_addr a{0x200, 0};
    AG_GoStep(3, 0, &a);
    EXPECT_TRUE(fake_host().boxes.empty());
    ASSERT_EQ(g_handled.size(), 2u);
    EXPECT_EQ(g_handled[0].caption, "Tarvex-MDK-Driver");
    EXPECT_EQ(g_handled[0].text, "Error:Adapter not found!");
    EXPECT_EQ(g_handled[0].kind, MESSAGE_WARNING);
    EXPECT_EQ(g_handled[1].caption, "Tarvex-Driver");
    EXPECT_EQ(g_handled[1].kind, MESSAGE_ERROR);

    // With the handler removed, the same failing run-to adds nothing to g_handled, which stays at
    // 2, and opens the first real box.
    AG_Init(AG_INIT_SET_MESSAGE_HANDLER, nullptr);
    AG_GoStep(3, 0, &a);
    EXPECT_EQ(g_handled.size(), 2u);
    EXPECT_EQ(fake_host().boxes.size(), 1u);
}

// SetUp empties the list of codes after its own registration, so a count of 0 here means that
// storing null made no call at all.
TEST_F(InitTest, CallbackNullIsStoredWithoutCallingAnything) {
    AG_Init(0x0312, nullptr);
    EXPECT_EQ(host_callback(), nullptr);
    EXPECT_EQ(fake_host().codes.size(), 0u);
    // The target information of the earlier callback is kept.
    EXPECT_EQ(host_target_info(), &fake_host().info);
}

// Registering a callback calls it once, at once, and the pointer it returns becomes the host's
// target information.
TEST_F(InitTest, CallbackAsksForTheTargetInformation) {
    AG_Init(0x0312, reinterpret_cast<void*>(&fake_host_callback));
    EXPECT_EQ(fake_host().codes, std::vector<uint32_t>{HOST_CB_TARGET_INFO});
    EXPECT_EQ(host_target_info(), &fake_host().info);
}

TEST_F(InitTest, EndOfDebugging) {
    // Connected: disconnect with the run-after-download choice.
    current_download().run_on_exit = 0;
    EXPECT_EQ(AG_Init(0x040C, nullptr), 0u);
    // The recorded 0 is the reset_first argument. The fake then goes idle, which is the state the
    // second 0x040C call meets.
    EXPECT_EQ(fake_core().disconnects, std::vector<uint32_t>{0});
    // Already idle: no disconnect, still success.
    EXPECT_EQ(AG_Init(0x040C, nullptr), 0u);
    EXPECT_EQ(fake_core().disconnects.size(), 1u);
    // No core: 1.
    set_current_core(nullptr);
    EXPECT_EQ(AG_Init(0x040C, nullptr), 1u);
}

// The fake's reset puts 0x1000 into R15, so this value in the host variable shows that the PC is
// read after the reset, not before it.
TEST_F(InitTest, ResetStoresThePc) {
    EXPECT_EQ(AG_Init(0x040D, nullptr), 0u);
    EXPECT_EQ(fake_core().resets, 1);
    EXPECT_EQ(fake_host().pc, 0x1000u);
    set_current_core(nullptr);
    EXPECT_EQ(AG_Init(0x040D, nullptr), 1u);
}

// A reset that fails (the link lost on the way, or already closed) or that
// records an error is reported like a failed run-control call: 1, the
// message on the status line and EXIT, and no PC of a core that was not read.
TEST_F(InitTest, AFailedResetIsReportedWithItsError) {
    // The return value and the recorded error are separate signs of failure. Result 0 with ERR_OK
    // still needs a text and gets "uplevel init failed"; result 1 with a recorded error still
    // counts as failed.
    const struct {
        const char* what;
        int result;
        int32_t error;
        const char* status;
    } rows[] = {
        {"link lost", 0, ERR_USB_FAILED, "Error: USB communication failed"},
        {"link already closed", 0, ERR_OK, "Error: uplevel init failed"},
        {"core did not halt", 1, ERR_RESET_TIMEOUT, "Error: Reset timeout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the previous row left behind. A leftover error would decide the status text
        // of the "already closed" row, which records none itself.
        reset_errors();
        fake_host().commands.clear();
        fake_host().status_texts.clear();
        fake_host().pc = 0xDEADBEEF;
        // A reset with result 0 leaves the fake idle, so each row starts again from a halted core.
        fake_core().state = CORE_HALTED;
        fake_core().reset_result = row.result;
        fake_core().reset_error = row.error;
        EXPECT_EQ(AG_Init(0x040D, nullptr), 1u);
        EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
        EXPECT_EQ(fake_host().status_texts, std::vector<std::string>{row.status});
        // Checked only where the reset returned 0. In the timeout row the reset itself returned 1,
        // and the test leaves open whether a PC is stored.
        if (row.result == 0) {
            EXPECT_EQ(fake_host().pc, 0xDEADBEEFu);
        }
    }
}

// The bit is added to the flags already there: 0x01 | 0x40 = 0x41, so bit 0 must survive.
TEST_F(InitTest, Code0410SetsBit6OfTheInitFlags) {
    fake_host().info.init_flags = 0x01;
    EXPECT_EQ(AG_Init(0x0410, nullptr), 0u);
    EXPECT_EQ(fake_host().info.init_flags, 0x41u);
}

TEST_F(InitTest, UnlistedCodesAnswerZero) {
    for (uint32_t code : {0x030Eu, 0x0300u, 0x0411u, 0x0500u, 0x0000u})
        EXPECT_EQ(AG_Init(code, nullptr), 0u);
}

TEST_F(InitTest, StubEntriesReturnZero) {
    EXPECT_EQ(AG_HistFunc(1, 2, 3, 4), 0u);
    EXPECT_EQ(AG_Serial(0xFFFFFFFF, 0, 0, 0), 0u);
}

// Three calls leave one text: a null text is dropped before it reaches the host, and a host
// without a status function is tolerated.
TEST_F(InitTest, StatusTextGoesToTheHostsFunction) {
    show_status("Erase Done.");
    show_status(nullptr);
    EXPECT_EQ(fake_host().status_texts, std::vector<std::string>{"Erase Done."});
    fake_host().info.status_text = nullptr;
    show_status("x");
    EXPECT_EQ(fake_host().status_texts.size(), 1u);
}

class GoStepTest : public HostTest {};

// A count of 0 isn't an early exit: no step is made, yet the PC of 0x300 still reaches the host.
TEST_F(GoStepTest, StepZeroTimesStillStoresThePc) {
    fake_core().regs[15] = 0x300;
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(2, 0, &a), 0u);
    EXPECT_EQ(fake_core().steps, 0);
    EXPECT_EQ(fake_host().pc, 0x300u);
}

// fail_at_step counts from 0, so the second of five steps records the error. The loop doesn't look
// at errors between steps, so all five are made before the call returns 1.
TEST_F(GoStepTest, StepsAllThenChecksErrorsOnce) {
    fake_core().fail_at_step = 1;
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(2, 5, &a), 1u);
    EXPECT_EQ(fake_core().steps, 5);
    EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
    // No PC stored after a failed step run.
    EXPECT_EQ(fake_host().pc, 0xDEADBEEFu);
}

// The earlier error doesn't stop the work: the halt is still carried out, and only afterwards does
// the call return 1 and send EXIT.
TEST_F(GoStepTest, EarlierErrorMakesEveryCallAskForExit) {
    record_error(ERR_USB_FAILED);
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(1, 0, &a), 1u);
    EXPECT_EQ(fake_core().halts, 1);
    EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
}

TEST_F(GoStepTest, RunToAddress) {
    agdi_addr a{0x0000013A, 0};
    EXPECT_EQ(AG_GoStep(3, 0, &a), 0u);
    EXPECT_EQ(fake_core().run_to_calls, std::vector<uint32_t>{0x13A});
    EXPECT_EQ(fake_host().pc, 0x13Au);
    EXPECT_TRUE(fake_host().boxes.empty());
    EXPECT_EQ(fake_host().info.run_flags, 0u);
}

// A refused run-to isn't a recorded error, so the call returns 0. The host learns of it from the
// box and from bit 3 of run_flags, added to what was there: 0x100 | 0x08 = 0x108. The PC variable
// isn't touched.
TEST_F(GoStepTest, RunToFailureShowsTheBreakpointMessageAndSetsTheFlag) {
    fake_core().run_to_result = 0;
    fake_host().info.run_flags = 0x100;
    agdi_addr a{0x200, 0};
    EXPECT_EQ(AG_GoStep(3, 0, &a), 0u);
    ASSERT_EQ(fake_host().boxes.size(), 1u);
    EXPECT_EQ(fake_host().boxes[0].caption, "Tarvex-Driver");
    EXPECT_EQ(fake_host().boxes[0].text,
              "This target device does not support all the defined breakpoints!\n"
              "Please reduce the number of breakpoints and start again.");
    EXPECT_EQ(fake_host().boxes[0].icon, plat::BoxIcon::Error);
    EXPECT_EQ(fake_host().info.run_flags, 0x108u);
    EXPECT_EQ(fake_host().pc, 0xDEADBEEFu);
}

TEST_F(GoStepTest, RunUntilHaltStoresThePc) {
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(4, 0, &a), 0u);
    EXPECT_EQ(fake_core().run_waits, 1);
    EXPECT_EQ(fake_host().pc, 0x2000u);
}

// Both known and unknown codes return 0 without a core, but the error check at the end doesn't
// depend on one, so a recorded error still gives 1.
TEST_F(GoStepTest, NoCoreDoesNothingButStillChecksErrors) {
    set_current_core(nullptr);
    agdi_addr a{};
    for (uint32_t code : {1u, 2u, 3u, 4u, 9u})
        EXPECT_EQ(AG_GoStep(code, 3, &a), 0u);
    EXPECT_EQ(fake_host().pc, 0xDEADBEEFu);
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(AG_GoStep(1, 0, &a), 1u);
}

// The fake throws std::runtime_error from its step. AG_GoStep has to catch it, since the host
// calls through a C-style interface, and turn it into the usual result of 1 with EXIT.
TEST_F(GoStepTest, AnExceptionInsideBecomesARecordedErrorAndExit) {
    fake_core().throw_on_step = true;
    agdi_addr a{};
    EXPECT_EQ(AG_GoStep(2, 1, &a), 1u);
    EXPECT_NE(last_error(), 0);
    EXPECT_EQ(fake_host().commands, std::vector<std::string>{"EXIT"});
}

} // namespace
