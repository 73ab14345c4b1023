; The near call of record 6978's block: E8 with a displacement of 0x14xx.
;   LOW  the displacement's low byte (0 to 255)
bits 32
%ifndef LOW
  %define LOW 0
%endif
    call $ + 5 + 0x1400 + LOW       ; E8 LOW 14 00 00
