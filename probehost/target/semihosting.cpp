/*
 * Carries out one request of a halted program per call of serve. serve reads the registers and the
 * instruction at the pc, hands r0 and r1 to operate, and writes the result back with set_result,
 * after which the core can run on. operate returns false when target memory can't be accessed; a
 * request the host refuses returns true with a failure value, often with a reason in errno_.
 * errno_ and the clock's start outlive a call, so later requests can ask for them.
 */
#include "probehost/target/semihosting.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/console.h"

namespace probehost {

namespace {

enum : uint32_t {
    OP_OPEN = 0x01,
    OP_CLOSE = 0x02,
    OP_WRITEC = 0x03,
    OP_WRITE0 = 0x04,
    OP_WRITE = 0x05,
    OP_READ = 0x06,
    OP_READC = 0x07,
    OP_ISERROR = 0x08,
    OP_ISTTY = 0x09,
    OP_FLEN = 0x0C,
    OP_CLOCK = 0x10,
    OP_TIME = 0x11,
    OP_ERRNO = 0x13,
    OP_GET_CMDLINE = 0x15,
    OP_HEAPINFO = 0x16,
    OP_EXIT = 0x18,
    OP_EXIT_EXTENDED = 0x20,
};

constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026;
constexpr uint32_t FAILED = 0xFFFFFFFF;
// The console's handles: what ":tt" opens as.
constexpr uint32_t HANDLE_IN = 1;
constexpr uint32_t HANDLE_OUT = 2;
// errno values as the Arm C library numbers them.
constexpr uint32_t ERR_NOENT = 2;
constexpr uint32_t ERR_BADF = 9;
constexpr uint32_t ERR_NOSYS = 88;
// A zero-terminated text from the target ends within this many bytes.
constexpr uint32_t MAX_TEXT = 0x10000;
constexpr uint32_t TEXT_CHUNK = 64;
constexpr uint32_t REG_READ_ALL = 1;
constexpr uint32_t REG_WRITE = 2;
constexpr uint32_t R0_ID = 0x00;
constexpr uint32_t PC_ID = 0x0F;

// A steady clock, so a change of the system time can't make SYS_CLOCK jump; its values are useful
// as differences, not as a time of day.
uint64_t wall_us() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool is_console(uint32_t handle) {
    return handle == HANDLE_IN || handle == HANDLE_OUT;
}

} // namespace

Semihosting::Semihosting(Target& target, Console console)
    : target_(target), console_(std::move(console)) {
    restart_clock();
}

void Semihosting::restart_clock() {
    clock_start_us_ = wall_us();
}

bool Semihosting::read_bytes(uint32_t address, uint32_t length, std::string& out) {
    out.assign(length, '\0');
    if (length == 0) return true;
    return target_.read_memory(address, reinterpret_cast<uint8_t*>(out.data()), length) &&
           !target_.session().exit_requested();
}

bool Semihosting::read_words(uint32_t address, uint32_t* words, uint32_t count) {
    std::string bytes;
    if (!read_bytes(address, 4 * count, bytes)) return false;
    for (uint32_t i = 0; i < count; ++i)
        words[i] = get_le32(reinterpret_cast<const uint8_t*>(bytes.data() + 4 * i));
    return true;
}

bool Semihosting::set_result(uint32_t value, uint32_t pc) {
    HostSession& s = target_.session();
    // BKPT is a 2-byte instruction: a halt at 0x08000100 resumes at 0x08000102. With the pc left
    // in place the core would meet the same BKPT again.
    uint32_t r0 = value, next = pc + 2;
    return s.api().reg_acc(REG_WRITE, R0_ID, &r0) == 0 &&
           s.api().reg_acc(REG_WRITE, PC_ID, &next) == 0 && !s.exit_requested();
}

Semihosting::Outcome Semihosting::serve() {
    HostSession& s = target_.session();
    uint32_t regs[AGDI_REG_WORDS] = {};
    s.api().all_reg(REG_READ_ALL, regs);
    const uint32_t pc = regs[15];
    uint8_t insn[2] = {};
    // The bytes AB BE, low byte first, make 0xBEAB. A pc whose memory can't be read also ends as
    // none, not as failed.
    if (!target_.read_memory(pc, insn, 2) || (insn[0] | insn[1] << 8) != SEMIHOSTING_BKPT)
        return Outcome::none;
    uint32_t result = 0;
    // Without this, an earlier exit would end the next program at its first request.
    exited_ = false;
    if (!operate(regs[0], regs[1], result)) {
        error_ = plat::format_text("semihosting: operation 0x%02X at pc 0x%08X: the target's "
                                   "memory could not be read or written",
                                   regs[0], pc);
        return Outcome::failed;
    }
    // Leaves before set_result, so after an exit r0 is unchanged and the pc still stands on the
    // BKPT.
    if (exited_) return Outcome::exited;
    if (!set_result(result, pc)) {
        error_ = "semihosting: the result could not be written to the core";
        return Outcome::failed;
    }
    return Outcome::served;
}

bool Semihosting::operate(uint32_t op, uint32_t arg, uint32_t& result) {
    uint32_t block[3] = {};
    std::string text;
    switch (op) {
    case OP_OPEN: {
        // The block holds the name's address, the mode and the name's length; that length, not a
        // closing zero, bounds the name.
        if (!read_words(arg, block, 3) || !read_bytes(block[0], block[2], text)) return false;
        if (text != ":tt") {
            // The target opens no file of the host.
            errno_ = ERR_NOENT;
            result = FAILED;
            return true;
        }
        // Modes are numbers: 0 to 3 are the reading ones, so 4 ("w") gives the output handle.
        result = block[1] < 4 ? HANDLE_IN : HANDLE_OUT;
        return true;
    }
    case OP_CLOSE:
        if (!read_words(arg, block, 1)) return false;
        result = is_console(block[0]) ? 0 : FAILED;
        if (result) errno_ = ERR_BADF;
        return true;
    case OP_WRITEC:
        if (!read_bytes(arg, 1, text)) return false;
        console_.write(text);
        result = 0;
        return true;
    case OP_WRITE0: {
        std::string out;
        // The unsigned difference is the distance from the start, so a text without a zero is cut
        // off after 1024 chunks of 64 bytes.
        for (uint32_t at = arg; at - arg < MAX_TEXT; at += TEXT_CHUNK) {
            // Within one chunk of the region: a text near the end of RAM
            // reads no byte past it.
            const MemoryRegion* region = target_.map().region_at(at);
            const uint32_t n =
                region ? static_cast<uint32_t>(std::min<uint64_t>(TEXT_CHUNK, region->end() - at))
                       : 1;
            if (!read_bytes(at, n, text)) return false;
            const size_t end = text.find('\0');
            out += text.substr(0, end);
            if (end != std::string::npos) break;
        }
        console_.write(out);
        result = 0;
        return true;
    }
    case OP_WRITE: {
        if (!read_words(arg, block, 3)) return false;
        if (block[0] != HANDLE_OUT) {
            errno_ = ERR_BADF;
            // The result counts bytes not written, so a refused write returns its full length.
            result = block[2];
            return true;
        }
        if (!read_bytes(block[1], block[2], text)) return false;
        console_.write(text);
        result = 0; // bytes not written
        return true;
    }
    case OP_READ: {
        if (!read_words(arg, block, 3)) return false;
        if (block[0] != HANDLE_IN) {
            errno_ = ERR_BADF;
            result = FAILED;
            return true;
        }
        std::vector<uint8_t> bytes(block[2]);
        const size_t n = block[2] ? console_.read(bytes.data(), bytes.size()) : 0;
        if (n && !target_.write_memory(block[1], bytes.data(), static_cast<uint32_t>(n)))
            return false;
        // 5 bytes read of 80 wanted give 75; at the end of input the result is 80, which tells the
        // program that nothing came.
        result = block[2] - static_cast<uint32_t>(n); // bytes not read
        return true;
    }
    case OP_READC: {
        uint8_t c = 0;
        result = console_.read(&c, 1) == 1 ? c : FAILED;
        return true;
    }
    case OP_ISERROR:
        result = static_cast<int32_t>(arg) < 0 ? 1 : 0;
        return true;
    case OP_ISTTY:
        if (!read_words(arg, block, 1)) return false;
        result = is_console(block[0]) ? 1 : 0;
        return true;
    case OP_FLEN:
        errno_ = ERR_BADF;
        result = FAILED;
        return true;
    case OP_CLOCK:
        // Microseconds to hundredths of a second: 2,500,000 gives 250.
        result = static_cast<uint32_t>((wall_us() - clock_start_us_) / 10000);
        return true;
    case OP_TIME:
        result = static_cast<uint32_t>(std::time(nullptr));
        return true;
    case OP_ERRNO:
        result = errno_;
        return true;
    case OP_GET_CMDLINE: {
        // An empty command line: the text's first byte and its length 0.
        if (!read_words(arg, block, 2)) return false;
        const uint8_t zero[4] = {};
        // A buffer of 0 bytes has no room even for the closing zero.
        if (block[1] == 0) {
            result = FAILED;
            return true;
        }
        if (!target_.write_memory(block[0], zero, 1) || !target_.write_memory(arg + 4, zero, 4))
            return false;
        result = 0;
        return true;
    }
    case OP_HEAPINFO: {
        // Zeros: the C library takes its own defaults for heap and stack.
        if (!read_words(arg, block, 1)) return false;
        // arg points to a word that holds the address of the four-word block to fill, hence the
        // read before this write.
        const uint8_t zeros[16] = {};
        if (!target_.write_memory(block[0], zeros, sizeof zeros)) return false;
        result = 0;
        return true;
    }
    case OP_EXIT:
        // Here arg is the reason itself, not an address; a reason other than a normal exit becomes
        // status 1.
        exit_code_ = arg == ADP_STOPPED_APPLICATION_EXIT ? 0 : 1;
        exited_ = true;
        return true;
    case OP_EXIT_EXTENDED:
        if (!read_words(arg, block, 2)) return false;
        // This form passes a block of reason and status, so a normal exit with 3 gives exit code
        // 3.
        exit_code_ = block[0] == ADP_STOPPED_APPLICATION_EXIT ? static_cast<int>(block[1]) : 1;
        exited_ = true;
        return true;
    default:
        // Answered like a refused request, so an unknown operation doesn't end the run.
        errno_ = ERR_NOSYS;
        result = FAILED;
        return true;
    }
}

} // namespace probehost
