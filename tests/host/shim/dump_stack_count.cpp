/* Host stand-in for dump_stack: counts the dumps asked for. */
#include <kovra/printk.h>

namespace kovra {

int host_stack_dumps;

void dump_stack(void)
{
	host_stack_dumps++;
}

} // namespace kovra
