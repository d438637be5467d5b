/* Target programs of the bench: linked for the smallest board (LM3S811:
   64 KB flash at 0, 8 KB SRAM at 0x20000000), so they run on every board. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}

ENTRY(reset_handler)

SECTIONS {
  .text : {
    KEEP(*(.vectors))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > FLASH

  /* Code copied to RAM by the start-up code and run from there. */
  .ramfunc : {
    . = ALIGN(4);
    ramfunc_start = .;
    *(.ramfunc*)
    . = ALIGN(4);
    ramfunc_end = .;
  } > RAM AT > FLASH
  ramfunc_load = LOADADDR(.ramfunc);

  .data : {
    . = ALIGN(4);
    data_start = .;
    *(.data*)
    . = ALIGN(4);
    data_end = .;
  } > RAM AT > FLASH
  data_load = LOADADDR(.data);

  .bss (NOLOAD) : {
    . = ALIGN(4);
    bss_start = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    bss_end = .;
  } > RAM

  /* Left alone by the start-up code (no watchpoint fires before main). */
  .noinit (NOLOAD) : {
    . = ALIGN(4);
    *(.noinit*)
  } > RAM

  stack_top = ORIGIN(RAM) + LENGTH(RAM);

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) }
}
