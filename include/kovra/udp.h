/* UDP and UDP-Lite over IPv4, as the family meets them. */
#ifndef KOVRA_UDP_H
#define KOVRA_UDP_H

#include <kovra/types.h>
#include <kovra/atomic.h>

struct proto;
struct file;
struct socket;
struct poll_table_struct;

KOVRA_BEGIN_DECLS
extern struct proto udp_prot;
extern struct proto udplite_prot;
/* Pages of UDP buffers in use. */
extern atomic_long_t udp_memory_allocated;
/* Memory limits of UDP buffers in pages (minimum, pressure, maximum),
 * filled at start-up from the memory size. */
extern long sysctl_udp_mem[3];
/* Smallest receive and send buffer a UDP socket is granted, in bytes. */
extern int sysctl_udp_rmem_min;
extern int sysctl_udp_wmem_min;
unsigned int udp_poll(struct file *file, struct socket *sock, struct poll_table_struct *wait);
void udp_init(void);
void udplite4_register(void);
int udp4_proc_init(void);
void udp4_proc_exit(void);
KOVRA_END_DECLS

#endif
