; The decryption routine that record 6978 looks for, as a packer's stub would
; have it: SSE2 work whose instructions each begin with the pair 66 0F, then a
; loop that XORs the key in ESI into every doubleword from REG on and stops
; behind the doubleword that decodes to the end marker.
;
;   HEAD   pxor instructions (pairs 66 0F) before the loop
;   TAIL   pxor instructions behind the loop
;   ORDER  0: xor, then the compare and the jne back (the real loop);
;          1: the compare and its jne first, the xor behind them
;   FORM   0: cmp dword [REG-4], imm32 (81 /7); 1: cmp [REG-4], ebx (39 /r)
;   REG    the pointer register: eax, ecx, edx, ebx, esi or edi
;   SECOND a second pointer register whose stream the loop decodes too
;          (ORDER 0 only); undefined: none
bits 32

%ifndef HEAD
  %define HEAD 224
%endif
%ifndef TAIL
  %define TAIL 0
%endif
%ifndef ORDER
  %define ORDER 0
%endif
%ifndef FORM
  %define FORM 0
%endif
%ifndef REG
  %define REG eax
%endif

%define KEY 0x5A17C3E9
%define MARKER 0x0BADF00D

%macro compare_marker 0
  %if FORM == 0
    cmp dword [REG - 4], strict dword MARKER
  %else
    cmp [REG - 4], ebx
  %endif
%endmacro

decoder:
    mov esi, KEY
    mov ebx, MARKER
    mov REG, encoded
%rep HEAD
    pxor xmm0, xmm1                 ; 66 0F EF C1
%endrep
%if ORDER == 0
.next:
    xor [REG], esi                  ; 31 30+r
%ifdef SECOND
    xor [SECOND], esi
    add SECOND, 4
%endif
    add REG, 4
    compare_marker                  ; 81 78+r FC imm32, or 39 58+r FC
    jne short .next                 ; 75
%else
.next:
    add REG, 4
    compare_marker
    jne short .decode
    jmp short .done
.decode:
    xor [REG], esi
    jmp short .next
.done:
%endif
%rep TAIL
    pxor xmm0, xmm1
%endrep
    ret
encoded:
    dd 0x11111111 ^ KEY, MARKER ^ KEY
