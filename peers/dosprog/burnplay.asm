; A small DOS program that plays the maker's pack writer in tests of the DOS program start:
; started as "PAKBURN.EXE <base>[ ...]", it opens <base>.TPK in the current folder, sends
; its bytes on COM1 at 9600 baud 8N1 by programming the 8250 at 3F8h itself, then waits up to
; about five seconds for one byte from the other end and ends with that byte as its exit code
; (122 when none comes, 2 when the image cannot be opened, 1 without a name).
; Assembled with "nasm -f bin" into an MZ executable laid out as a .COM image: the header's
; CS and SS lie 10h paragraphs below the load segment, which is the PSP, so the code starts at
; PSP:0100h with DS = ES = CS as in a .COM file.

        org     0E0h            ; the 20h bytes of the header end at 100h

mz:     db      "MZ"
        dw      (image_end - mz) % 512          ; bytes in the last page
        dw      (image_end - mz + 511) / 512    ; pages
        dw      0                               ; relocations
        dw      2                               ; header paragraphs
        dw      1000h, 0FFFFh                   ; memory beyond the image: at least 64 KB
        dw      0FFF0h, 0FFFEh                  ; SS:SP, SS relative to the load segment
        dw      0                               ; checksum
        dw      start, 0FFF0h                   ; CS:IP
        dw      1Ch, 0                          ; relocation table, overlay
        times   20h - ($ - mz) db 0

UART    equ     3F8h
TICKS   equ     46Ch            ; BIOS tick count (18.2 a second) at 0040:006Ch
REPLYWT equ     91              ; ticks to wait for the reply

start:
        cld
        ; The command tail: length at 80h, text from 81h. The first word is the base name.
        mov     si, 81h
        xor     ch, ch
        mov     cl, [80h]
.skip:  test    cx, cx
        jz      no_name
        lodsb
        dec     cx
        cmp     al, ' '
        je      .skip
        cmp     al, 9
        je      .skip
        mov     di, name
        mov     bx, 8           ; at most eight characters: a DOS base name
.copy:  stosb
        dec     bx
        jz      .ended
        jcxz    .ended
        lodsb
        dec     cx
        cmp     al, ' '
        je      .ended
        cmp     al, 9
        je      .ended
        cmp     al, 13
        je      .ended
        jmp     .copy
.ended: mov     si, suffix
        mov     cx, 5           ; ".TPK" and its terminating zero
        rep     movsb

        mov     ax, 3D00h       ; open for reading
        mov     dx, name
        int     21h
        jc      no_image
        mov     [handle], ax

        ; 9600 baud: divisor 12 behind DLAB, then 8 data bits, no parity, one stop bit.
        mov     dx, UART+3
        mov     al, 80h
        out     dx, al
        mov     dx, UART
        mov     al, 12
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, UART+3
        mov     al, 03h
        out     dx, al
        mov     dx, UART+1      ; no interrupts: the program polls
        xor     al, al
        out     dx, al
        mov     dx, UART+4      ; DTR and RTS
        mov     al, 03h
        out     dx, al
        mov     dx, UART        ; drop a byte left in the receiver
        in      al, dx

.block: mov     ah, 3Fh
        mov     bx, [handle]
        mov     cx, 512
        mov     dx, buffer
        int     21h
        jc      .sent
        or      ax, ax
        jz      .sent
        mov     cx, ax
        mov     si, buffer
.byte:  mov     dx, UART+5
.thre:  in      al, dx          ; wait until the transmit holding register is empty
        test    al, 20h
        jz      .thre
        lodsb
        mov     dx, UART
        out     dx, al
        loop    .byte
        jmp     .block

.sent:  mov     ah, 3Eh
        mov     bx, [handle]
        int     21h

        ; The reply: one byte, the exit code.
        xor     ax, ax
        mov     es, ax
        mov     bx, [es:TICKS]
.poll:  mov     dx, UART+5
        in      al, dx
        test    al, 01h
        jnz     .reply
        mov     ax, [es:TICKS]
        sub     ax, bx
        cmp     ax, REPLYWT
        jb      .poll
        mov     al, 122
        jmp     finish
.reply: mov     dx, UART
        in      al, dx
        jmp     finish

no_name:
        mov     dx, usage
        mov     ah, 09h
        int     21h
        mov     al, 1
        jmp     finish
no_image:
        mov     dx, cannot
        mov     ah, 09h
        int     21h
        mov     al, 2
finish:
        mov     ah, 4Ch
        int     21h

suffix  db      ".TPK", 0
usage   db      "Syntax: PAKBURN <file name>", 13, 10, "$"
cannot  db      "Cannot open the image", 13, 10, "$"
handle  dw      0
name    times 13 db 0
image_end:
buffer:
