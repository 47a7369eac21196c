/* Message-signalled interrupts: the message a device writes to raise one,
 * the descriptor of one MSI block or MSI-X vector, and the generic MSI
 * domains that allocate a device's interrupts and write their messages. */
#ifndef KOVRA_MSI_H
#define KOVRA_MSI_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/cpumask.h>

struct device;
struct irq_data;
struct irq_chip;
struct irq_domain;
struct irq_desc;
struct fwnode_handle;
struct pci_dev;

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
	struct cpumask *affinity;	/* nvec_used masks, or null */
	/* What the PCI bus code keeps of the block or vector. */
	struct {
		u8 is_msix : 1;
		u8 multiple : 3;	/* log2 of the vectors in use */
		u8 multi_cap : 3;	/* log2 of the vectors the device offers */
		u8 maskbit : 1;
		u8 is_64 : 1;
		u16 entry_nr;
		unsigned int default_irq;
	} msi_attrib;
};

#define dev_to_msi_list(dev)	(&(dev)->msi_list)
#define first_msi_entry(dev)	list_first_entry(dev_to_msi_list(dev), struct msi_desc, list)
#define for_each_msi_entry(desc, dev) \
	list_for_each_entry(desc, dev_to_msi_list(dev), list)

/* Allocation argument: the platform's allocation request travels as it is. */
typedef struct irq_alloc_info msi_alloc_info_t;

struct msi_domain_info;

/* The owner's callbacks; the ones marked default may be left out when the
 * owner asks for the default operations. */
struct msi_domain_ops {
	unsigned long (*get_hwirq)(struct msi_domain_info *info, msi_alloc_info_t *arg);
	int (*msi_init)(struct irq_domain *domain, struct msi_domain_info *info,
			unsigned int virq, unsigned long hwirq, msi_alloc_info_t *arg);
	void (*msi_free)(struct irq_domain *domain, struct msi_domain_info *info,
			 unsigned int virq);
	int (*msi_check)(struct irq_domain *domain, struct msi_domain_info *info,
			 struct device *dev);
	int (*msi_prepare)(struct irq_domain *domain, struct device *dev, int nvec,
			   msi_alloc_info_t *arg);
	void (*msi_finish)(msi_alloc_info_t *arg, int retval);
	void (*set_desc)(msi_alloc_info_t *arg, struct msi_desc *desc);
	int (*handle_error)(struct irq_domain *domain, struct msi_desc *desc, int error);
};

struct msi_domain_info {
	u32 flags;
	struct msi_domain_ops *ops;
	struct irq_chip *chip;
	void *chip_data;
	void (*handler)(struct irq_desc *desc);
	void *handler_data;
	const char *handler_name;
	void *data;
};

enum {
	MSI_FLAG_USE_DEF_DOM_OPS = 0x1,
	MSI_FLAG_USE_DEF_CHIP_OPS = 0x2,
	MSI_FLAG_MULTI_PCI_MSI = 0x4,
	MSI_FLAG_PCI_MSIX = 0x8,
	MSI_FLAG_ACTIVATE_EARLY = 0x10,
};

KOVRA_BEGIN_DECLS
struct msi_desc *alloc_msi_entry(struct device *dev, int nvec, const struct cpumask *affinity);
void free_msi_entry(struct msi_desc *entry);
void __get_cached_msi_msg(struct msi_desc *entry, struct msi_msg *msg);
void get_cached_msi_msg(unsigned int irq, struct msi_msg *msg);

int msi_domain_set_affinity(struct irq_data *data, const struct cpumask *mask, bool force);
struct irq_domain *msi_create_irq_domain(struct fwnode_handle *fwnode,
					 struct msi_domain_info *info,
					 struct irq_domain *parent);
int msi_domain_prepare_irqs(struct irq_domain *domain, struct device *dev, int nvec,
			    msi_alloc_info_t *arg);
int msi_domain_populate_irqs(struct irq_domain *domain, struct device *dev, int virq,
			     int nvec, msi_alloc_info_t *arg);
int msi_domain_alloc_irqs(struct irq_domain *domain, struct device *dev, int nvec);
void msi_domain_free_irqs(struct irq_domain *domain, struct device *dev);
struct msi_domain_info *msi_get_domain_info(struct irq_domain *domain);

/* The PCI MSI layer: a PCI MSI domain, a device's vectors in it, and the
 * mask bits of one vector. */
struct irq_domain *pci_msi_create_irq_domain(struct fwnode_handle *fwnode,
					     struct msi_domain_info *info,
					     struct irq_domain *parent);
int pci_msi_domain_alloc_irqs(struct irq_domain *domain, struct pci_dev *dev, int nvec,
			      int type);
unsigned long pci_msi_domain_calc_hwirq(struct pci_dev *dev, struct msi_desc *desc);
void pci_msi_mask_irq(struct irq_data *data);
void pci_msi_unmask_irq(struct irq_data *data);
KOVRA_END_DECLS

#endif
