// Lines of the "Raises:" sections that many docstrings share, spelled once.
// Each is a run of string literals, so it joins the literals around it.
#pragma once

// Reading an input named by a path.
#define GX_DOC_RAISES_INPUT                                                   \
  "    NotFoundError: An input path does not exist.\n"                        \
  "    GorvexIOError: Reading failed (operating system or network).\n"        \
  "    InvalidDataError: The file is damaged or not what its format says.\n"

// Writing an output to a path.
#define GX_DOC_RAISES_OUTPUT                                                         \
  "    NotFoundError: The output folder does not exist (the message names it).\n"   \
  "    GorvexIOError: Writing failed; nothing is left at the path.\n"

// An output the chosen driver cannot hold.
#define GX_DOC_RAISES_UNWRITABLE                                                          \
  "    UnsupportedError: The driver cannot write this data (its data type, band count\n" \
  "        or geometry type), or the path is a URL.\n"

// The binder's type check of every argument; the last line of a docstring.
#define GX_DOC_RAISES_WRONG_TYPE                                                             \
  "    TypeError: An argument of the wrong type; the message names the argument and the\n" \
  "        accepted forms."

// The layer creation options the vector writers take, for the `options`
// entry of the vector writes' Args (continuation lines of that entry).
#define GX_DOC_VECTOR_LAYER_OPTIONS                                                          \
  "        CSV: SEPARATOR (COMMA, SEMICOLON, TAB, SPACE or PIPE; default COMMA) and\n"       \
  "        GEOMETRY (AS_WKT, a WKT column, the default; AS_XY, X and Y columns, and Z\n"    \
  "        for 3-D points). GeoJSON: RFC7946 (YES writes RFC 7946 output, reprojected\n"    \
  "        to EPSG:4326; default NO). MBTiles, PMTiles and vector-tile folders: NAME,\n"    \
  "        DESCRIPTION, TYPE, MINZOOM, MAXZOOM, EXTENT (default 4096), BUFFER (80),\n"      \
  "        MAX_SIZE (500000 bytes), MAX_FEATURES (200000), SIMPLIFICATION (0) and\n"        \
  "        SIMPLIFICATION_MAX_ZOOM. The other writers take none. Names are matched in\n"   \
  "        any letter case; an unknown one is refused before anything is written.\n"
