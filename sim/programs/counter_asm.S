/* Functions of the counting program whose instruction addresses the tests
   need exactly. */
    .syntax unified
    .thumb
    .text

/* Word-aligned, with a 16-bit instruction at each halfword position, for
   breakpoints on the lower (break_here) and upper (break_here_upper) half. */
    .align 2
    .global break_here
    .global break_here_upper
    .type break_here, %function
    .thumb_func
break_here:
    movs r0, #1
break_here_upper:
    adds r0, r0, #1
    bx lr

/* store_watched(value): the store at watch_store writes `watched`; a write
   watchpoint halts with the PC at watch_after. */
    .global store_watched
    .global watch_store
    .global watch_after
    .type store_watched, %function
    .thumb_func
store_watched:
    ldr r1, =watched
watch_store:
    str r0, [r1]
watch_after:
    bx lr
    .ltorg
