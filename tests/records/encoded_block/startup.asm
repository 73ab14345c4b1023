; The code section of a file that record 7378 follows: the main routine and
; the routines behind it first, then the start-up code at ENTRY_AT. Every
; offset is fixed so that the tests know where each routine lies.
;
; Defines (all required unless noted):
;   TEXT_VA        virtual address of this section (org)
;   SHAPE          start-up code: 1 frame setup, 11 the same without push ebp,
;                  20 push 0x60 stack frame, 21 push 0x18, 22 the short stack
;                  form, 3 call then jump, 9 six jumps leading to shape 1
;   CALL           the call to the main routine (see each shape below)
;   CALL_AT        where that call pattern starts, from the start-up code
;                  (from the jump target for shape 3)
;   MARK           shape 3: which start-up mark the jump target carries (0: none)
;   BLOCK_VA       the address the set-up routine stores
;   ALT_BLOCK_VA   the address the routine behind the store pushes
;   F1, F2         the two constants
;   MAIN_TARGET    optional: where the main routine's first call leads
;                  (default: the set-up routine)
;   VIA_JUMP       optional: the start-up code calls a jump to the main routine
;   RET_FIRST      optional: the pushing routine returns before its push
;   CALL_FIRST     optional: the main routine's first instruction is a call
;                  (to helper), before the call to the set-up routine
;   KEYED_INLINE   optional: the set-up routine adds the second constant
;                  itself instead of calling the routine that does
bits 32
org TEXT_VA

ENTRY_AT  equ 0x800
TARGET_AT equ 0x840

%ifndef MAIN_TARGET
  %define MAIN_TARGET setup
%endif

main:                               ; 0x000
%ifdef CALL_FIRST
    call helper
%endif
    push ebp
    mov ebp, esp
    call MAIN_TARGET
    leave
    ret
    times 0x100 - ($ - $$) nop

setup:                              ; 0x100
    mov dword [TEXT_VA + 0x7F0], BLOCK_VA
    call pusher
    mov eax, F1
    push eax
%ifdef KEYED_INLINE
    add ecx, F2
%else
    call keyed
%endif
    ret
    times 0x200 - ($ - $$) nop

keyed:                              ; 0x200
    mov ecx, [esp + 4]
    add ecx, F2
    ret
    times 0x300 - ($ - $$) nop

pusher:                             ; 0x300
%ifdef RET_FIRST
    ret
%endif
    push ALT_BLOCK_VA
    ret
    times 0x400 - ($ - $$) nop

main_jump:                          ; 0x400
    jmp near main
    times 0x500 - ($ - $$) nop

helper:                             ; 0x500: what the start-up code calls on its way
    ret
    times ENTRY_AT - ($ - $$) nop

%ifdef VIA_JUMP
  %define MAIN main_jump
%else
  %define MAIN main
%endif

; The calls to the main routine, by shape and number.
%macro main_call 0
  %if CALL == 11          ; k 16
    push eax
    push esi
    push ebx
    push ebx
    call [TEXT_VA + 0x7E0]
    push eax
    call MAIN
  %elif CALL == 12        ; k 17
    push eax
    push byte 0
    push byte 0
    call [TEXT_VA + 0x7E0]
    push eax
    call MAIN
  %elif CALL == 13        ; k 18
    push eax
    push dword [ebp - 0x64]
    push esi
    push esi
    call [TEXT_VA + 0x7E0]
    push eax
    call MAIN
  %elif CALL == 14        ; k 19
    mov ecx, [ebp - 0x20]
    mov [eax], ecx
    push dword [ebp - 0x1C]
    push dword [ebp - 0x20]
    push dword [ebp - 0x24]
    call MAIN
  %elif CALL == 21        ; k 14
    push eax
    push dword [ebp - 0x1C]
    push esi
    push esi
    call edi
    push eax
    call MAIN
  %elif CALL == 22        ; k 12
    push eax
    push esi
    push ebx
    push ebx
    call edi
    push eax
    call MAIN
  %elif CALL == 23        ; k 19: the main routine lies behind
    mov ecx, [ebp - 0x20]
    mov [eax], ecx
    push dword [ebp - 0x20]
    push dword [ebp - 0x28]
    push dword [ebp - 0x2C]
    call MAIN
  %elif CALL == 24        ; k 28
    mov eax, [TEXT_VA + 0x7E0]
    mov [TEXT_VA + 0x7E4], eax
    push eax
    push dword [TEXT_VA + 0x7E8]
    push dword [TEXT_VA + 0x7EC]
    call MAIN
  %elif CALL >= 31 && CALL <= 39
    push byte 10
    %if CALL == 33
      pop eax
      push eax
    %else
      pop ecx
      %if CALL == 34
        db 0x11           ; adc [eax+0x6A], edx, with the two pushes below as its operand bytes
      %else
        push ecx
      %endif
    %endif
    %if CALL <= 34        ; k 17
      %if CALL == 32
        push esi
      %else
        push eax
      %endif
      push byte 0
      push 0x400000
    %else                 ; k 16: two registers whose codes have the bits 0x50 set
      %if CALL == 39
        inc esi           ; 0x46: the bit 0x10 is clear
      %else
        push esi
      %endif
      push edi
      %if CALL == 36
        push 0x1000000
      %elif CALL == 37
        push 0x13000000
      %else
        push 0x400000
      %endif
    %endif
    call MAIN
  %else
    %error unknown CALL
  %endif
%endmacro

entry:                              ; ENTRY_AT
%if SHAPE == 9
  %rep 6
    jmp near $ + 5
  %endrep
%endif
%if SHAPE == 1 || SHAPE == 11 || SHAPE == 9
  %if SHAPE != 11
    push ebp
  %endif
    db 0x8B, 0xEC                   ; mov ebp, esp (the 8B form)
    push byte -1
    push TEXT_VA + 0x7C0            ; scope table
    push TEXT_VA + 0x7D0            ; handler
    mov eax, [fs:0]
    push eax
    mov [fs:0], esp
    sub esp, 0x58
%elif SHAPE == 20 || SHAPE == 21
  %if SHAPE == 20
    push byte 0x60
  %else
    push byte 0x18
  %endif
    push TEXT_VA + 0x7C0
    call helper
    mov edi, 0x94
    mov eax, [edi]
    call helper
    mov [ebp - 0x18], esp
    mov esi, [ebp - 8]
%elif SHAPE == 22
    push byte 0x58
    push TEXT_VA + 0x7C0            ; 0x0040xxxx
    call forward                    ; a short forward call: rel32 below 0x10000
    db 0x33, 0xDB                   ; xor ebx, ebx (the 33 form)
    jmp short after_forward
forward:
    ret
after_forward:
%elif SHAPE == 3
    call helper
    jmp near target
%else
  %error unknown SHAPE
%endif

%if SHAPE != 3
    times CALL_AT - ($ - entry) nop
    main_call
%else
    times TARGET_AT - ($ - $$) nop
target:                             ; TARGET_AT
  %if MARK == 1
    push byte 0x60                  ; 6A 60 at 0
  %elif MARK == 2
    nop
    nop
    push 0x90909090                 ; 68 at 2
  %elif MARK == 3
    times 5 nop
    inc eax                         ; 40 at 5
  %elif MARK == 4
    times 7 nop
    call helper                     ; E8 at 7
  %elif MARK == 5
    times 10 nop
    add [eax], al
    and dword [ebp - 4], 0          ; 00 00 83 65 at 10
  %elif MARK == 6
    times 12 nop
    and dword [ebp - 4], 0
    lea eax, [ebp - 0x10]           ; FC 00 8D 45 at 14
  %elif MARK == 7
    times 19 nop
    push eax                        ; 90 50 at 18
  %elif MARK == 8
    times 20 nop
    call [eax]                      ; FF at 20
  %endif
    times CALL_AT - ($ - target) nop
    main_call
%endif
    times 0x1000 - ($ - $$) nop
