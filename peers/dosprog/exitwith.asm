; A small DOS program for tests of the DOS program start: "EXITWITH <n>" ends with the exit
; code n (0 to 255, decimal), printing it first; without a number it ends with 0.
; Assembled with "nasm -f bin" into a .COM image.

        org     100h

start:
        mov     si, 81h
        xor     ch, ch
        mov     cl, [80h]
        xor     bx, bx          ; the code so far
.next:  test    cx, cx
        jz      .done
        lodsb
        dec     cx
        cmp     al, '0'
        jb      .next           ; blanks and anything else between the digits are skipped
        cmp     al, '9'
        ja      .next
        sub     al, '0'
        xor     ah, ah
        xchg    ax, bx
        mov     dx, 10
        mul     dx
        add     bx, ax
        jmp     .next
.done:  mov     dx, said
        mov     ah, 09h
        int     21h
        mov     ax, bx
        mov     ah, 4Ch
        int     21h

said    db      "Ending with the code of the command tail", 13, 10, "$"
