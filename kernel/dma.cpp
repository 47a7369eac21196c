/* The ISA DMA channel registry: claims are single atomic exchanges, so
 * two drivers racing for a channel are decided without a lock. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/proc_fs.h>
#include <kovra/seq_file.h>
#include <kovra/spinlock.h>
#include <asm/dma.h>

KOVRA_BEGIN_DECLS

struct dma_chan {
	int lock;
	const char *device_id;
};

/* Channel 4 links the two controllers and is never free. */
static struct dma_chan dma_chan_busy[MAX_DMA_CHANNELS] = {
	{ 0, nullptr }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
	{ 1, "cascade" }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
};

DEFINE_SPINLOCK(dma_spin_lock);
EXPORT_SYMBOL(dma_spin_lock);

unsigned long claim_dma_lock(void)
	__acquires(dma_spin_lock)
{
	unsigned long flags;

	spin_lock_irqsave(&dma_spin_lock, flags);
	return flags;
}

void release_dma_lock(unsigned long flags)
	__releases(dma_spin_lock)
{
	spin_unlock_irqrestore(&dma_spin_lock, flags);
}

int request_dma(unsigned int dmanr, const char *device_id)
{
	if (dmanr >= MAX_DMA_CHANNELS)
		return -EINVAL;
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].lock, 1, __ATOMIC_SEQ_CST) != 0)
		return -EBUSY;
	dma_chan_busy[dmanr].device_id = device_id;
	return 0;
}
EXPORT_SYMBOL(request_dma);

void free_dma(unsigned int dmanr)
{
	if (dmanr >= MAX_DMA_CHANNELS) {
		printk(KERN_WARNING "Trying to free DMA%d\n", dmanr);
		return;
	}
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].lock, 0, __ATOMIC_SEQ_CST) == 0)
		printk(KERN_WARNING "Trying to free free DMA%d\n", dmanr);
}
EXPORT_SYMBOL(free_dma);

static int proc_dma_show(struct seq_file *m, void *v)
{
	for (int i = 0; i < MAX_DMA_CHANNELS; i++)
		if (READ_ONCE(dma_chan_busy[i].lock))
			seq_printf(m, "%2d: %s\n", i, dma_chan_busy[i].device_id);
	return 0;
}

static int proc_dma_open(struct inode *inode, struct file *file)
{
	return single_open(file, proc_dma_show, nullptr);
}

static const struct file_operations proc_dma_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_dma_open,
	.release = single_release,
};

static int __init proc_dma_init(void)
{
	proc_create("dma", 0, nullptr, &proc_dma_operations);
	return 0;
}
__initcall(proc_dma_init);

KOVRA_END_DECLS
