/* The layout of the flash algorithms in vendors' packs: PrgCode, the
 * initialised data, the zero-initialised data (renamed "PrgData" after the
 * link, so the file has two sections of that name, the second taking no room
 * in the file), DevDscr. Both data sections share one load segment, so r9
 * addresses static data from the start of the first. */
PHDRS { code PT_LOAD; data PT_LOAD; dscr PT_LOAD; }
ENTRY(Init)
SECTIONS {
  PrgCode 0 : { *(.text*) *(.rodata*) . = ALIGN(4); } :code
  PrgData   : { *(.data*) } :data
  PrgBss    : { *(.bss*) *(COMMON) } :data
  DevDscr   : { KEEP(*(DevDscr)) } :dscr
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
