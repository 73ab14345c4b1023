; The infector's start-up code, written over the host's entry point.
;
; It saves three registers, computes the address of its body as
; factor x scale + term, decrypts the body's table into place (a loop of
; doublewords XORed with the key), works out how far it was moved from
; where it was assembled (the bias), and returns into the restore routine
; through an address it pushes. The shapes the analysis looks for are
; marked; every constant is an assembler symbol that the generator chooses:
;
;   LEADING_NOPS                   one-byte nops before the pushes
;   BODY_SPAN                      0x25000 < BODY_SPAN < 0x30000
;   ANCHOR                         the body's virtual address
;   BODY_FACTOR, BODY_SCALE, BODY_TERM
;                                  BODY_FACTOR x BODY_SCALE + BODY_TERM = body VA
;   DATA_VA, DATA_TABLE, LOOP_COUNT
;                                  where the table goes, where it is (ImageBase +
;                                  DataRva), how many doublewords it has
;   KEY
;   BIAS_F1, BIAS_F2, BIAS_ADD, BIAS_FROM, BIAS_LESS
;                                  bias = BIAS_FROM - (BIAS_F1 x BIAS_F2 + BIAS_ADD) - BIAS_LESS
;   BIAS_ONE_FACTOR                1: edi cleared by xor instead of loaded with BIAS_F2
;                                  (the second factor is then 0)
;   TAIL                           1 to 4: which of the four tails (a to d)
;   TAIL_0, TAIL_1, TAIL_2         the tail's terms: their sum less ANCHOR is
;                                  the restore routine's offset in the body
;   LOOP_CMP                       1: the loop ends on cmp ecx, LOOP_CMP_VALUE (a byte);
;                                  else on test ecx, ecx
;   JUNK_LEAS                      seven-byte leas (no-ops) after the pushes
;   FACTOR_PADDING                 one-byte nops between the body's two factors
;   LOOP_PADDING, BIAS_PADDING     one-byte nops before the loop's ret, and between
;                                  that ret and the bias arithmetic
;   TAIL_FIRST                     1: the tail comes before the bias arithmetic
;   BIAS_LESS_EARLY                1: BIAS_LESS is loaded right after the loop, before
;                                  the ret (9 + LOOP_PADDING + BIAS_PADDING records
;                                  before the sub that takes it)
;   ANCHOR_RESET                   1: a first anchor, discarded by a call through a
;                                  register, before the real one; 2: the call and
;                                  no real anchor after it; 0: neither
BITS 32

; The bias arithmetic and the tail, in the order TAIL_FIRST picks.
%macro BIAS 0
        mov esi, BIAS_F1                ; the bias: two factors,
%if BIAS_ONE_FACTOR
        xor edi, edi                    ; the second factor 0, not loaded
%else
        mov edi, BIAS_F2
%endif
        imul esi, edi                   ; 0F AF F7
        add esi, strict dword BIAS_ADD  ; plus a constant,
        mov eax, BIAS_FROM              ; taken from one value,
        sub eax, esi
        mov edx, eax                    ; moved,
%if !BIAS_LESS_EARLY
        mov ecx, BIAS_LESS              ; and less another
%endif
        sub edx, ecx
%endmacro

%macro ENTER_ROUTINE 0
%if TAIL == 1
        mov eax, TAIL_0                 ; a: mov, add eax imm32, push, ret
        add eax, strict dword TAIL_1
        push eax
        ret
%elif TAIL == 2
        lea eax, [TAIL_0]               ; b: two loads summed, plus a constant, push
        mov ecx, TAIL_1
        add ecx, eax
        add ecx, strict dword TAIL_2    ; 81 C1
        push ecx
        ret
%elif TAIL == 3
        lea edx, [TAIL_0]               ; c: lea, load, add imm32, add the lea's register, push
        mov ecx, TAIL_1
        add ecx, strict dword TAIL_2    ; 81 C1
        add ecx, edx
        push ecx
        ret
%else
        mov eax, TAIL_0                 ; d: mov, lea, add imm, add, push of the sum, ret three on
        lea edx, [TAIL_1]
        add eax, strict dword TAIL_2
        add eax, edx
        push eax
        nop
        nop
        ret
%endif
%endmacro


%rep LEADING_NOPS
        nop
%endrep
start:
        push eax                        ; three one-byte pushes
        push ecx
        push edx
%rep JUNK_LEAS
        db 0x8D, 0xB4, 0x26, 0, 0, 0, 0 ; lea esi, [esi + eiz*1 + 0]
%endrep
        mov ecx, BODY_SPAN              ; a register load in 0x25000..0x30000
%if ANCHOR_RESET
        mov ebx, ANCHOR + 0x100         ; an anchor that the call below discards
        call esi
%endif
%if ANCHOR_RESET != 2
        mov ebx, ANCHOR                 ; the anchor and its register
%endif
        mov edx, BODY_FACTOR            ; the first factor
%rep FACTOR_PADDING
        nop
%endrep
        mov eax, BODY_SCALE             ; the second
        imul edx, eax                   ; 0F AF D0
        add edx, strict dword BODY_TERM ; edx = the body's address (the table register)
        call decrypt                    ; a near call a few bytes ahead
        jmp short restore
decrypt:
        mov ebx, DATA_VA                ; hit: the anchor register gets DataVa
        mov edx, DATA_TABLE             ; hit: the table register gets ImageBase + DataRva
        mov ecx, LOOP_COUNT             ; hit: a small count
.next:
        mov eax, [edx]                  ; the copy register
        xor eax, strict dword KEY
        mov [ebx], eax
        add edx, byte 4
        add ebx, byte 4
        dec ecx
%if LOOP_CMP
        cmp ecx, byte LOOP_CMP_VALUE
%else
        test ecx, ecx
%endif
        jnz .next
%if BIAS_LESS_EARLY
        mov ecx, BIAS_LESS              ; the bias's last term, loaded before the ret
%endif
%rep LOOP_PADDING
        nop
%endrep
        ret
%rep BIAS_PADDING
        nop
%endrep
restore:
%if TAIL_FIRST
        ENTER_ROUTINE
        BIAS
%else
        BIAS
        ENTER_ROUTINE
%endif
