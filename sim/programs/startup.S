/* Vector table and start-up code shared by the target programs: copies the
   RAM code and the initialised data from flash, clears .bss, calls main. */
    .syntax unified
    .thumb

    .section .vectors, "a"
    .global vector_table
vector_table:
    .word stack_top
    .word reset_handler
    .word nmi_handler
    .word hardfault_handler
    .word memmanage_handler
    .word busfault_handler
    .word usagefault_handler
    .word 0, 0, 0, 0
    .word svc_handler
    .word default_handler   /* DebugMonitor */
    .word 0
    .word default_handler   /* PendSV */
    .word default_handler   /* SysTick */

    .text
    .global reset_handler
    .thumb_func
reset_handler:
    ldr r0, =ramfunc_load
    ldr r1, =ramfunc_start
    ldr r2, =ramfunc_end
    bl copy_words
    ldr r0, =data_load
    ldr r1, =data_start
    ldr r2, =data_end
    bl copy_words
    ldr r1, =bss_start
    ldr r2, =bss_end
    movs r0, #0
1:  cmp r1, r2
    bhs 2f
    str r0, [r1], #4
    b 1b
2:  bl main
    .global after_main
after_main:
    b after_main

/* Copies words from r0 to [r1, r2). */
    .thumb_func
copy_words:
    cmp r1, r2
    bhs 1f
    ldr r3, [r0], #4
    str r3, [r1], #4
    b copy_words
1:  bx lr

    .global hardfault_handler
    .thumb_func
hardfault_handler:
    b hardfault_handler

    .global nmi_handler
    .thumb_func
nmi_handler:
    b nmi_handler

    .global default_handler
    .thumb_func
default_handler:
    b default_handler

    .weak svc_handler
    .thumb_set svc_handler, default_handler

    /* The configurable faults' handlers share the default one (the fault
       taken is the exception number's). */
    .weak memmanage_handler
    .thumb_set memmanage_handler, default_handler
    .weak busfault_handler
    .thumb_set busfault_handler, default_handler
    .weak usagefault_handler
    .thumb_set usagefault_handler, default_handler

    .ltorg
