/* Fixture algorithms around the toolkit's LM3S algorithm, whose Init and
 * ProgramPage are compiled under other names (lm3s_Init, lm3s_ProgramPage).
 * FIXTURE_ROUND_UP: ProgramPage programs its size rounded up to a double word,
 * as some vendors' algorithms do, so the bytes past a short page count.
 * FIXTURE_VENDOR_LAYOUT: Init fails unless its zero-initialised data reads
 * zero; the file is linked as vendors' packs are (vendor_flm.ld): the
 * initialised and the zero-initialised data are two sections "PrgData".
 * FIXTURE_FAIL_CALL=n: the n-th ProgramPage after Init fails without
 * programming; the others program. */
#include "flash_os.h"

int lm3s_Init(unsigned long adr, unsigned long clk, unsigned long fnc);
int lm3s_ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf);

#ifdef FIXTURE_VENDOR_LAYOUT
static volatile unsigned long must_be_zero[16];
#endif
#ifdef FIXTURE_FAIL_CALL
static volatile unsigned long program_calls;
#endif

int Init(unsigned long adr, unsigned long clk, unsigned long fnc) {
#ifdef FIXTURE_VENDOR_LAYOUT
    for (unsigned i = 0; i < sizeof must_be_zero / sizeof must_be_zero[0]; ++i) {
        if (must_be_zero[i] != 0) return 1;
    }
#endif
#ifdef FIXTURE_FAIL_CALL
    program_calls = 0;
#endif
    return lm3s_Init(adr, clk, fnc);
}

int ProgramPage(unsigned long adr, unsigned long sz, unsigned char* buf) {
#ifdef FIXTURE_ROUND_UP
    sz = (sz + 7u) & ~7ul;
#endif
#ifdef FIXTURE_FAIL_CALL
    if (++program_calls == FIXTURE_FAIL_CALL) return 1;
#endif
    return lm3s_ProgramPage(adr, sz, buf);
}
