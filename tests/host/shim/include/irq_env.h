/* What the interrupt-core host tests read and set in their stand-ins. */
#ifndef IRQ_ENV_H
#define IRQ_ENV_H

#include <string>

namespace kovra {
extern int irq_host_legacy_lines;
extern int irq_host_bad_irqs;
extern int host_warn_count;
extern std::string host_log;
void irq_host_topology(void);
void libds_rcu_barrier(void);
void radix_tree_init(void);
}

/* Topology, tree caches and the legacy lines, once per program. */
void irq_host_setup(void);

#endif
