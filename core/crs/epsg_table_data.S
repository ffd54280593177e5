// The compressed EPSG table, placed read-only in the program. The checksum
// header is included only so that the build system's dependency scan sees the
// table change (the generator rewrites both together); .incbin itself is not
// tracked. The path is found through the repository-root include directory.
#include "core/crs/data/epsg_table_checksum.h"

    .section .rodata.gorvex_epsg_table, "a", @progbits
    .balign 16
    .globl gorvex_epsg_table_begin
    .type gorvex_epsg_table_begin, @object
gorvex_epsg_table_begin:
    .incbin "core/crs/data/epsg_table.tsv.zst"
    .globl gorvex_epsg_table_end
    .type gorvex_epsg_table_end, @object
gorvex_epsg_table_end:
    .byte 0

    .section .note.GNU-stack, "", @progbits
