// The EPSG catalogue texts, placed read-only in the program. The checksum
// header is included so that the build's dependency scan sees the data change
// (the generator rewrites both together); .incbin itself is not tracked.
#include "projection_lib/epsg/data/epsg_catalogue_checksum.h"

    .section .rodata.kx_epsg_catalogue, "a", @progbits
    .balign 16
    .globl kx_epsg_catalogue_begin
    .type kx_epsg_catalogue_begin, @object
kx_epsg_catalogue_begin:
    .incbin "projection_lib/epsg/data/epsg_catalogue.bin"
    .globl kx_epsg_catalogue_end
    .type kx_epsg_catalogue_end, @object
kx_epsg_catalogue_end:
    .byte 0

    .section .note.GNU-stack, "", @progbits
