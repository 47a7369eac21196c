/* Host stand-ins for the taint flags: a mask the tests read and clear. */
#include <kovra/taint.h>

namespace kovra {

unsigned long tainted_mask;

void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	tainted_mask |= 1UL << flag;
}

int test_taint(unsigned int flag)
{
	return (tainted_mask >> flag) & 1;
}

} // namespace kovra
