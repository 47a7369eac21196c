/* Host stand-ins for the image's linker-defined bounds: one array per
 * region, with the bound symbols placed on it by assembler aliases so
 * that start and end really enclose the region.  Tests fill the tables in
 * full (the capacities below are the table sizes). */
#include <kovra/kernel.h>
#include <kovra/dynamic_debug.h>
#include <kovra/extable.h>

namespace kovra {

alignas(64) char host_text[4096];     /* _stext .. _etext */
alignas(64) char host_inittext[1024]; /* _sinittext .. _einittext */
alignas(64) char host_data[1024];     /* _sdata .. _edata */
struct exception_table_entry host_ex_table[6];
struct _ddebug host_verbose[5];

} // namespace kovra

#define HOST_BOUNDS(start, end, array, size)                               \
	__asm__(".globl " start "\n.set " start ", " array "\n"             \
		".globl " end "\n.set " end ", " array " + " #size "\n")

HOST_BOUNDS("_ZN5kovra6_stextE", "_ZN5kovra6_etextE", "_ZN5kovra9host_textE", 4096);
HOST_BOUNDS("_ZN5kovra10_sinittextE", "_ZN5kovra10_einittextE", "_ZN5kovra13host_inittextE", 1024);
HOST_BOUNDS("_ZN5kovra6_sdataE", "_ZN5kovra6_edataE", "_ZN5kovra9host_dataE", 1024);
HOST_BOUNDS("_ZN5kovra18__start___ex_tableE", "_ZN5kovra17__stop___ex_tableE",
	    "_ZN5kovra13host_ex_tableE", 72);
HOST_BOUNDS("_ZN5kovra17__start___verboseE", "_ZN5kovra16__stop___verboseE",
	    "_ZN5kovra12host_verboseE", 320);

namespace kovra {
static_assert(sizeof(host_ex_table) == 72);
static_assert(sizeof(host_verbose) == 320);
}
