/* Host stand-ins for the memory controller's counters and parsers: a
 * scheduler that never has anything else to run. */
#include <kovra/sched.h>

namespace kovra {

int _cond_resched(void)
{
	return 0;
}

} // namespace kovra
