/* Host stand-in for the once-only warning of a sysctl write at a non-zero
 * position: counted, so that tests can see it. */
#include <kovra/sysctl.h>

namespace kovra {

int sysctl_env_warnings;

void warn_sysctl_write(struct ctl_table *table)
{
	sysctl_env_warnings++;
}

} // namespace kovra
