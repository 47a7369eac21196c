/* Host stand-ins for what the TCP option parser reads besides the header:
 * the global settings at their defaults, and a rate limit that always
 * lets the message through so that tests can read it. */
#include <kovra/tcp.h>
#include <kovra/net_utils.h>

namespace kovra {

int sysctl_tcp_timestamps = 1;
int sysctl_tcp_window_scaling = 1;
int sysctl_tcp_sack = 1;

int net_ratelimit(void)
{
	return 1;
}

} // namespace kovra
