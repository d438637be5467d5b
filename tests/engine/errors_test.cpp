/*
 * Checks the stored error code, the message found for it and the bounded text copy. record_error
 * keeps a code that is already there, set_last_error replaces it, and error_message follows
 * whichever code is stored. The code outlives a single test, so the fixture clears it both before
 * and after.
 */
#include "probedrv/base/errors.h"
#include "probedrv/base/fixed_text.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace probedrv;

class Errors : public ::testing::Test {
  protected:
    void SetUp() override { reset_errors(); }
    void TearDown() override { reset_errors(); }
};

TEST_F(Errors, FirstRecordedCodeWins) {
    record_error(ERR_ADAPTER_NOT_FOUND);
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(last_error(), 4);
}

TEST_F(Errors, PortFallbackStoresDirectly) {
    record_error(ERR_USB_FAILED);
    // A direct store takes effect although a code is already recorded.
    set_last_error(0);
    EXPECT_EQ(last_error(), 0);
    set_last_error(ERR_INVALID_PORT);
    record_error(ERR_USB_FAILED);
    EXPECT_EQ(last_error(), 2);
}

TEST_F(Errors, MessagesByCode) {
    struct Case {
        int32_t code;
        const char* message; // null: no row
    };
    constexpr Case cases[] = {
        {0, "OK"},
        {4, "Adapter not found"},
        {33, "No flash driver function is found "},
        {34, "Flash driver function execute timeout"},
        {35, nullptr},
        {36, "Flash driver function execute error"},
        {48, "Verify fails"},
        {49, nullptr},
        {1000, nullptr},
        {-1, nullptr},
    };
    for (const Case& c : cases) {
        reset_errors();
        set_last_error(c.code);
        const char* got = error_message();
        // Gaps between rows, such as 35 and 49, and codes outside the table, such as 1000 and -1,
        // give a null pointer and not an empty text.
        if (c.message == nullptr) {
            EXPECT_EQ(got, nullptr) << c.code;
        } else {
            ASSERT_NE(got, nullptr) << c.code;
            EXPECT_STREQ(got, c.message);
        }
    }
}

TEST_F(Errors, MessageBufferIsClearedWhole) {
    std::memset(message_buffer(), 'x', MESSAGE_BUFFER_SIZE);
    clear_message_buffer();
    for (size_t i = 0; i < MESSAGE_BUFFER_SIZE; ++i)
        ASSERT_EQ(message_buffer()[i], 0);
}

TEST(FixedText, TooLongTextIsRefusedAndFieldKept) {
    char field[8] = "keep";
    EXPECT_FALSE(copy_text(field, "12345678")); // 8 chars + terminator > 8
    EXPECT_STREQ(field, "keep");
    // Seven characters and the terminator fill the 8 bytes exactly.
    EXPECT_TRUE(copy_text(field, "1234567"));
    EXPECT_STREQ(field, "1234567");
    EXPECT_FALSE(copy_text(field, nullptr));
    EXPECT_STREQ(field, "1234567");
}
