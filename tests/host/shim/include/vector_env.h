/* What the vector-domain host tests read and set in their stand-ins. */
#ifndef VECTOR_ENV_H
#define VECTOR_ENV_H

#include <utility>
#include <vector>
#include <irq_env.h>
#include <kovra/types.h>

namespace kovra {
/* Every IPI asked for: the first word of the CPU mask, and the vector. */
extern std::vector<std::pair<unsigned long, int>> vector_host_ipis;
/* The local APIC's interrupt-request words, as the clean-up reads them. */
extern u32 vector_host_irr[8];
extern int vector_host_eois;
/* The entry code's reservations (its header clashes with the C library's
 * signal definitions, so the tests reach them through these). */
void vector_host_reserve(int vector);
bool vector_host_used(int vector);
int vector_host_first_system(void);
}

#endif
