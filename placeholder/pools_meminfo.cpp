/* The memory summary of start-up: until pools lands, it is not printed. */
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

void mem_init_print_info(const char *str) {}

KOVRA_END_DECLS
