/* Host stand-ins for IPv4 reassembly (see ip_frag_env.cpp). */
#ifndef KOVRA_HOST_IP_FRAG_ENV_H
#define KOVRA_HOST_IP_FRAG_ENV_H

#include <kovra/types.h>

struct pernet_operations;

namespace kovra {
/* The reassembly namespace operations, kept when they register. */
extern struct pernet_operations *ip_frag_host_ops;
/* Points the initial namespace at its counters; before ipfrag_init. */
void ip_frag_host_setup();
/* An IPv4 counter of the initial namespace. */
u64 ip_frag_host_stat(int field);
} // namespace kovra

#endif
