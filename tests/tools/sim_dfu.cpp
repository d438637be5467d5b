// A simulated DFU library: the fifteen LMDFU functions over one scripted probe.
#include "tests/tools/sim_dfu.h"

#include "platform/export.h"
#include "tools/fwflip/dfu_library.h"

#include <cstdio>
#include <cstring>

namespace {

// What an open has to pass together with a vendor and product pair.
struct Identity {
    uint16_t vendor;
    uint16_t product;
    DfuGuid guid;
    int instance;
};

constexpr DfuGuid TI_GUID = {
    0xD17C772B, 0xAF45, 0x4041, {0x99, 0x79, 0xAA, 0xFE, 0x96, 0xBF, 0x63, 0x98}};
constexpr DfuGuid TARVEX_GUID = {
    0x6E45736A, 0x2B1B, 0x4078, {0xB7, 0x72, 0xB3, 0xAF, 0x2B, 0x6F, 0xDE, 0x1C}};

// Indexed by SimProbeMode.
constexpr Identity IDENTITIES[] = {
    {0x1CBE, 0x00FE, TI_GUID, 0},
    {0x05AC, 0x2360, TARVEX_GUID, 1},
    {0x1CBE, 0x00FF, TI_GUID, 0},
};

constexpr const char* STRINGS[] = {"", "Texas Instruments", "Stellaris ICDI", "0E10A2B3",
                                   "DFU Interface"};

constexpr int ERR_NOT_FOUND = -8;

// State shared by all the exported functions: the script steers their answers, the log records
// their calls, and the variables below track where the probe is between modes.
SimDfuScript g_script;
SimDfuLog g_log;
int g_mode = SIM_TI_FIRMWARE;
int g_absent = 0;
bool g_switching = false;
int g_reenumerate = 0;
// Not reset by sim_dfu_setup, so a handle from an earlier run never equals a new one. The first
// open yields 0x1001.
uintptr_t g_next_handle = 0x1000;

// Logs the full length but keeps at most SIM_IMAGE_KEPT bytes. The buffer is cleared first, so a
// short image shows no remains of a longer one before it.
void keep(const uint8_t* image, uint32_t length) {
    g_log.length = length;
    std::memset(g_log.image, 0, sizeof(g_log.image));
    std::memcpy(g_log.image, image, length < SIM_IMAGE_KEPT ? length : SIM_IMAGE_KEPT);
}

} // namespace

// Call before each run: it clears the log and restarts the countdowns. The script is copied, so
// later changes to the caller's struct have no effect.
PROBE_EXPORT void sim_dfu_setup(const SimDfuScript* script) {
    g_script = *script;
    g_log = SimDfuLog{};
    g_mode = script->mode;
    g_absent = script->absent_opens;
    g_switching = false;
    g_reenumerate = script->reenumerate_opens;
}

PROBE_EXPORT void sim_dfu_log(SimDfuLog* log) {
    *log = g_log;
}

PROBE_EXPORT int DFU_CALL LMDFUInit() {
    ++g_log.init_calls;
    return g_script.init_result;
}

// An open passes three gates in turn: the absent countdown, a pending mode switch, and the match
// with the current identity. The calls are counted before the gates, so failed opens show in the
// log too.
PROBE_EXPORT int DFU_CALL LMDFUDeviceOpen(uint16_t vendor, uint16_t product, const DfuGuid* guid,
                                          int instance, uint8_t* info, DfuHandle* handle) {
    ++g_log.open_calls;
    for (const Identity& id : IDENTITIES) {
        // Counts a known vendor and product pair that comes with the wrong GUID or instance, such
        // as 0x1CBE/0x00FF with TARVEX_GUID. Unknown pairs are not counted.
        if (id.vendor == vendor && id.product == product &&
            (std::memcmp(&id.guid, guid, sizeof(DfuGuid)) != 0 || id.instance != instance))
            ++g_log.bad_identity_opens;
    }
    if (vendor == IDENTITIES[SIM_DFU_MODE].vendor && product == IDENTITIES[SIM_DFU_MODE].product)
        ++g_log.dfu_identity_opens;
    if (g_absent > 0) {
        --g_absent;
        return ERR_NOT_FOUND;
    }
    // With reenumerate_opens at 2, two opens after a switch fail whatever they ask for. The third
    // puts the probe in DFU mode and goes on to the match, so it succeeds only with the DFU
    // identity.
    if (g_switching) {
        if (g_script.never_reenumerates) return ERR_NOT_FOUND;
        if (g_reenumerate > 0) {
            --g_reenumerate;
            return ERR_NOT_FOUND;
        }
        g_switching = false;
        g_mode = SIM_DFU_MODE;
    }
    const Identity& now = IDENTITIES[g_mode];
    if (now.vendor != vendor || now.product != product) return ERR_NOT_FOUND;

    // Bytes not set below read as zero. Two-byte values are stored low byte first.
    std::memset(info, 0, DFU_INFO_SIZE);
    info[0] = static_cast<uint8_t>(vendor);
    info[1] = static_cast<uint8_t>(vendor >> 8);
    info[2] = static_cast<uint8_t>(product);
    info[3] = static_cast<uint8_t>(product >> 8);
    info[8] = static_cast<uint8_t>(g_script.max_transfer);
    info[9] = static_cast<uint8_t>(g_script.max_transfer >> 8);
    info[10] = g_script.attributes;
    info[11] = 1;
    info[12] = 2;
    info[13] = 3;
    info[14] = 4;
    info[15] = g_script.ti_extensions ? 1 : 0;
    info[16] = g_mode == SIM_DFU_MODE && !g_script.dfu_reports_runtime ? 1 : 0;
    info[24] = 1;
    info[25] = 2;
    // Nine bytes: eight characters and the closing zero.
    std::memcpy(info + 26, "LM3S3748", 9);
    *handle = reinterpret_cast<DfuHandle>(++g_next_handle);
    g_log.last_open_handle = g_next_handle;
    ++g_log.opens_ok;
    return 0;
}

PROBE_EXPORT int DFU_CALL LMDFUDeviceClose(DfuHandle handle, int reset) {
    ++g_log.close_calls;
    g_log.last_close_handle = reinterpret_cast<uintptr_t>(handle);
    g_log.last_close_reset = reset;
    return 0;
}

// Does nothing and leaves no trace in the log; it is there so that a lookup of the name succeeds.
PROBE_EXPORT void DFU_CALL LMDFUDeviceStringGet() {}

PROBE_EXPORT int DFU_CALL LMDFUDeviceASCIIStringGet(DfuHandle, uint8_t index, char* text,
                                                    uint32_t* length) {
    // On entry the length is the size of the buffer, on return that of the text without its
    // closing zero: index 2 gives 14.
    if (*length != DFU_STRING_SIZE) ++g_log.string_length_not_256;
    if (g_script.strings_fail || index == 0 || index >= sizeof(STRINGS) / sizeof(STRINGS[0]))
        return -1;
    std::snprintf(text, *length, "%s", STRINGS[index]);
    *length = static_cast<uint32_t>(std::strlen(text));
    return 0;
}

PROBE_EXPORT int DFU_CALL LMDFUParamsGet(DfuHandle, uint8_t* params) {
    ++g_log.params_calls;
    // The pattern is written even when the scripted result is an error.
    std::memset(params, 0xA5, DFU_PARAMS_SIZE);
    return g_script.params_result;
}

// The image is not looked at; both the result and the prefix flag come from the script.
PROBE_EXPORT int DFU_CALL LMDFUIsValidImage(DfuHandle, uint8_t*, uint32_t, uint8_t* has_prefix) {
    ++g_log.valid_calls;
    *has_prefix = g_script.stellaris_prefix;
    return g_script.valid_result;
}

PROBE_EXPORT int DFU_CALL LMDFUDownload(DfuHandle, uint8_t* image, uint32_t length, int skip,
                                        int ignore_ids, int window) {
    ++g_log.download_calls;
    keep(image, length);
    g_log.skip = skip;
    g_log.ignore_ids = ignore_ids;
    g_log.window = window;
    return g_script.download_result;
}

// Shares image, skip and window in the log with LMDFUDownload, so the call counters tell which of
// the two ran.
PROBE_EXPORT int DFU_CALL LMDFUDownloadBin(DfuHandle, uint8_t* image, uint32_t length,
                                           uint32_t address, int skip, int window) {
    ++g_log.download_bin_calls;
    keep(image, length);
    g_log.address = address;
    g_log.skip = skip;
    g_log.window = window;
    return g_script.download_result;
}

PROBE_EXPORT void DFU_CALL LMDFUErase() {}
PROBE_EXPORT void DFU_CALL LMDFUBlankCheck() {}
PROBE_EXPORT void DFU_CALL LMDFUUpload() {}
#if !defined(SIM_DFU_WITHOUT_STATUS_GET)
// Defining SIM_DFU_WITHOUT_STATUS_GET builds a library that lacks just this name.
PROBE_EXPORT void DFU_CALL LMDFUStatusGet() {}
#endif

PROBE_EXPORT const char* DFU_CALL LMDFUErrorStringGet(int error) {
    // Static so that the pointer outlives the call; the next call overwrites the text.
    static char text[32];
    std::snprintf(text, sizeof(text), "SIM_ERR(%d)", error);
    return text;
}

PROBE_EXPORT int DFU_CALL LMDFUModeSwitch(DfuHandle) {
    ++g_log.mode_switches;
    // The mode itself changes only in a later LMDFUDeviceOpen.
    g_switching = true;
    return 0;
}
