// The stored WKT texts of the registry, placed read-only in the program. The
// checksum header is included so that the build's dependency scan sees the
// data change (the generator rewrites both together); .incbin itself is not
// tracked. The path is found through the repository-root include directory.
#include "projection_lib/epsg/data/epsg_wkt_checksum.h"

    .section .rodata.kx_epsg_wkt, "a", @progbits
    .balign 16
    .globl kx_epsg_wkt_begin
    .type kx_epsg_wkt_begin, @object
kx_epsg_wkt_begin:
    .incbin "projection_lib/epsg/data/epsg_wkt.bin"
    .globl kx_epsg_wkt_end
    .type kx_epsg_wkt_end, @object
kx_epsg_wkt_end:
    .byte 0

    .section .note.GNU-stack, "", @progbits
