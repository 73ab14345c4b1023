; The decoded block that record 7378 looks for: a position-finding call at
; CALL_AT and one of the five decoder loops (FP 1 to 5) at FP_AT, in 2048
; bytes. XOR_BYTE (optional, default 0x10) is the ModRM byte of the loop's
; xor [eax], dl; 0x08 makes it xor [eax], cl, which no fingerprint holds.
bits 32

%ifndef XOR_BYTE
  %define XOR_BYTE 0x10
%endif
%macro xor_eax_dl 0
    db 0x30, XOR_BYTE               ; xor [eax], dl
%endmacro

    times CALL_AT nop
    call here
here:
    pop ebx
    times FP_AT - ($ - $$) nop
loop_start:
    mov esi, ecx
%if FP == 5
    nop
%endif
    and esi, 3
%if FP == 3 || FP == 4
    nop
%endif
%if FP == 1
    jnz $ + 0x12
%elif FP == 2 || FP == 5
    jnz $ + 0x0F
%else
    jnz $ + 0x20
%endif
    mov ebx, edi
    add dx, bx
%if FP == 3 || FP == 4
    imul edx, edx, 5
  %if FP == 3
    nop
  %endif
%else
    imul edx, edx, 3
%endif
%if FP == 1
    not dx
    ror edx, 2
%else
    ror edx, 3
%endif
    mov edi, edx
    xor_eax_dl
    inc eax
%if FP == 3 || FP == 4
    nop
%endif
    ror edx, 5
%if FP >= 3
    loop loop_start
%endif
    times 2048 - ($ - $$) nop
