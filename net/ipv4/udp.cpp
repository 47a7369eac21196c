/* UDP over IPv4: memory limits and start-up. */
#include <kovra/udp.h>

KOVRA_BEGIN_DECLS

long sysctl_udp_mem[3];
int sysctl_udp_rmem_min = 4096;
int sysctl_udp_wmem_min = 4096;

KOVRA_END_DECLS
