/* The check routine as one flat blob from address 0: its entry first, code
 * and constants after it, and no writable data (nothing may need relocating). */
ENTRY(check_ranges)
SECTIONS {
  .text 0 : { KEEP(*(.text.entry)) *(.text*) *(.rodata*) . = ALIGN(4); }
  .data : { *(.data*) *(.bss*) *(COMMON) *(.got*) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
ASSERT(SIZEOF(.data) == 0, "the check routine has writable static data")
ASSERT(check_ranges == 1, "the check routine's entry is not at offset 0")
