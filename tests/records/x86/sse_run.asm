; COUNT SSE2 instructions, each beginning with the pair 66 0F: what the call
; search counts in a packed block without the call.
bits 32
%ifndef COUNT
  %define COUNT 49
%endif
%rep COUNT
    movdqa xmm2, xmm3               ; 66 0F 6F D3
%endrep
