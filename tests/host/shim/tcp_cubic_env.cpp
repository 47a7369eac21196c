/* Host stand-ins for CUBIC: a settable tick counter, a wall clock that
 * stands still, tick conversions at 250 per second, and a registry that
 * takes every algorithm. */
#include <kovra/tcp.h>
#include <kovra/tcp_cong.h>
#include <kovra/jiffies.h>
#include <kovra/ktime.h>
#include <kovra/moduleparam.h>

namespace kovra {

volatile unsigned long jiffies;
int sysctl_tcp_adv_win_scale = 1;

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	return 0;
}

unsigned long __msecs_to_jiffies(const unsigned int m)
{
	return ((unsigned long)m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

int tcp_register_congestion_control(struct tcp_congestion_ops *ca)
{
	return 0;
}

void tcp_unregister_congestion_control(struct tcp_congestion_ops *ca) {}

} // namespace kovra
