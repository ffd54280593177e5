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
