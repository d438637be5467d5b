/* Flash algorithm (FLM) layout: code from address 0, the static data directly
 * after it (the debugger loads them back to back and points r9 at PrgData),
 * and the device description. Each has its own load segment so that r9-relative
 * offsets are measured from the start of PrgData. */
PHDRS { code PT_LOAD; data PT_LOAD; dscr PT_LOAD; }
ENTRY(Init)
SECTIONS {
  PrgCode 0 : { *(.text*) *(.rodata*) . = ALIGN(4); } :code
  PrgData   : { *(.data*) *(.bss*) *(COMMON) } :data
  DevDscr   : { KEEP(*(DevDscr)) } :dscr
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
