/* Message-signalled interrupts: the message a device writes to raise one,
 * and the descriptor of one MSI block or MSI-X vector. */
#ifndef KOVRA_MSI_H
#define KOVRA_MSI_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>

struct device;

struct msi_msg {
	u32 address_lo;
	u32 address_hi;
	u32 data;
};

struct msi_desc {
	struct list_head list;
	unsigned int irq;		/* first virq, 0 while none */
	unsigned int nvec_used;
	struct device *dev;
	struct msi_msg msg;
	struct cpumask *affinity;
};

#endif
