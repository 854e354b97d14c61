# plat_call_on_stack(top, fn): runs fn on another stack and comes back.
        .text
        .globl  plat_call_on_stack
        .type   plat_call_on_stack, @function
plat_call_on_stack:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        andq    $-16, %rdi
        movq    %rdi, %rsp
        callq   *%rsi
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   plat_call_on_stack, .-plat_call_on_stack
        .section .note.GNU-stack,"",@progbits
