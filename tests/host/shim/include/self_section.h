/* Host tests: where a section of this test program lies in memory, found
 * through the program's own section headers (dotted section names get no
 * linker-provided bounds). */
#ifndef HOST_SELF_SECTION_H
#define HOST_SELF_SECTION_H

#include <stddef.h>
#include <stdint.h>
#include <utility>

/* {address, size} of the section, or {0, 0} when it is absent. */
std::pair<uintptr_t, size_t> find_section(const char *want);

#endif
