// Stands in for TI's USB library in the Windows test builds: the five
// ordinals usblink imports, finding no device.
#include <cstdint>

extern "C" {
void* fake_open(uint32_t, uint32_t, const void*, uint32_t, int32_t, int32_t*) {
    return nullptr;
}
int32_t fake_close(void*) {
    return 0;
}
int32_t fake_write(void*, const uint8_t*, uint32_t, uint32_t*) {
    return 0;
}
uint32_t fake_read(void*, uint8_t*, uint32_t, uint32_t*, uint32_t, void*) {
    return 1;
}
int32_t fake_control(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*) {
    return 0;
}
}
