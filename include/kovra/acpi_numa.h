/* The firmware's NUMA affinity tables: the processor entries of the
 * static resource affinity table, and the state that says whether the
 * table may still be trusted. */
#ifndef KOVRA_ACPI_NUMA_H
#define KOVRA_ACPI_NUMA_H

#include <kovra/types.h>

#define ACPI_SRAT_TYPE_CPU_AFFINITY		0
#define ACPI_SRAT_TYPE_X2APIC_CPU_AFFINITY	2

#define ACPI_SRAT_CPU_ENABLED	(1U << 0)

KOVRA_BEGIN_DECLS
struct acpi_srat_cpu_affinity {
	u8 type;
	u8 length;
	u8 proximity_domain_lo;
	u8 apic_id;
	u32 flags;
	u8 local_sapic_eid;
	u8 proximity_domain_hi[3];
	u32 clock_domain;
} __attribute__((packed));

struct acpi_srat_x2apic_cpu_affinity {
	u8 type;
	u8 length;
	u16 reserved;
	u32 proximity_domain;
	u32 apic_id;
	u32 flags;
	u32 clock_domain;
	u32 reserved2;
} __attribute__((packed));

static_assert(sizeof(struct acpi_srat_cpu_affinity) == 16);
static_assert(__builtin_offsetof(struct acpi_srat_cpu_affinity, proximity_domain_hi) == 9);
static_assert(sizeof(struct acpi_srat_x2apic_cpu_affinity) == 24);
static_assert(__builtin_offsetof(struct acpi_srat_x2apic_cpu_affinity, flags) == 12);

/* Negative once the affinity table is not to be used. */
extern int acpi_numa;
/* The revision byte of the affinity table's header. */
extern u8 acpi_srat_revision;

/* Walks the affinity and distance tables; negative on failure. */
int acpi_numa_init(void);
/* The node of a proximity domain, assigning the next free one; -1 when
 * none is left. */
int acpi_map_pxm_to_node(int pxm);
bool srat_disabled(void);
void bad_srat(void);
KOVRA_END_DECLS

#endif
