/* Host stand-ins for what the RTT estimator, Reno and the window
 * arithmetic read: the settings at their defaults and the tick
 * conversions at 250 ticks per second. */
#include <kovra/tcp.h>
#include <kovra/jiffies.h>

namespace kovra {

int sysctl_tcp_adv_win_scale = 1;

unsigned int jiffies_to_usecs(const unsigned long j)
{
	return (unsigned int)((USEC_PER_SEC / HZ) * j);
}

unsigned long __usecs_to_jiffies(const unsigned int u)
{
	return ((unsigned long)u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

} // namespace kovra
