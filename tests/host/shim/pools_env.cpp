/* Host stand-ins for the pool tests: node-directed kmalloc, slab caches
 * as plain objects, pages, the wait-queue and sleep services with a hook
 * that plays another task, coherent DMA memory from the host heap at
 * made-up device addresses, attribute files and managed resources that
 * are counted, and device log lines. */
#include <pools_env.h>
#include <kovra/kernel.h>
#include <kovra/device.h>
#include <kovra/dma-mapping.h>
#include <kovra/list.h>
#include <kovra/mm_types.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/wait.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

pools_host_state pools_host;

void pools_host_release_coherent()
{
	for (auto &c : pools_host.coherent)
		::free(c.second);
	pools_host.coherent.clear();
}

void pools_host_reset()
{
	pools_host_release_coherent();
	pools_host = pools_host_state{};
	pools_host.next_dma = 0x10000000;
	host_log.clear();
	host_warn_count = 0;
}

void *kmalloc_node(size_t size, gfp_t flags, int node) { return kmalloc(size, flags); }
void *kzalloc_node(size_t size, gfp_t flags, int node) { return kzalloc(size, flags); }

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	s->allocs++;
	return kmalloc(s->size, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	s->frees++;
	kfree(obj);
}

int _cond_resched(void)
{
	pools_host.resched_points++;
	return 0;
}

void __init_waitqueue_head(wait_queue_head_t *q, const char *name, void *key)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	if (list_empty(&wait->task_list))
		list_add(&wait->task_list, &q->task_list);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	list_del_init(&wait->task_list);
}

int autoremove_wake_function(wait_queue_t *wait, unsigned int mode, int sync, void *key)
{
	list_del_init(&wait->task_list);
	return 1;
}

void __wake_up(wait_queue_head_t *q, unsigned int mode, int nr_exclusive, void *key)
{
	pools_host.wakeups++;
}

long io_schedule_timeout(long timeout)
{
	pools_host.sleeps.push_back(timeout);
	if (pools_host.sleep_hook)
		pools_host.sleep_hook();
	return 0;
}

void *dma_alloc_coherent(struct device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	pools_host.coherent_gfp.push_back(gfp);
	if (pools_host.fail_coherent)
		return nullptr;
	void *p = ::aligned_alloc(4096, (size + 4095) & ~4095UL);
	::memset(p, 0xa5, size);	/* fresh memory is not zeroed */
	*handle = pools_host.next_dma;
	pools_host.next_dma += 0x100000;
	pools_host.coherent[*handle] = p;
	return p;
}

void dma_free_coherent(struct device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	auto it = pools_host.coherent.find(handle);

	if (it == pools_host.coherent.end() || it->second != vaddr)
		::abort();
	::free(vaddr);
	pools_host.coherent.erase(it);
	pools_host.coherent_frees++;
}

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (pools_host.fail_file_create)
		return pools_host.fail_file_create;
	pools_host.file_creates++;
	pools_host.last_file = attr;
	return 0;
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	pools_host.file_removes++;
}

const char *dev_driver_string(const struct device *dev) { return "drv"; }

void dev_err(const struct device *dev, const char *fmt, ...)
{
	char msg[512];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	printk(KERN_ERR "%s %s: %s", dev_driver_string(dev), dev_name(dev), msg);
}

/* Managed resources: the same bookkeeping as the image's stand-in. */
struct host_devres {
	struct list_head entry;
	dr_release_t release;
	alignas(16) unsigned char data[];
};

static struct host_devres *devres_of(void *res)
{
	return (struct host_devres *)((unsigned char *)res - offsetof(struct host_devres, data));
}

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	struct host_devres *dr = (struct host_devres *)kzalloc(sizeof(*dr) + size, gfp);

	INIT_LIST_HEAD(&dr->entry);
	dr->release = release;
	return dr->data;
}

void devres_free(void *res)
{
	if (res)
		kfree(devres_of(res));
}

void devres_add(struct device *dev, void *res)
{
	list_add(&devres_of(res)->entry, &dev->devres_head);
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	struct host_devres *dr;
	struct list_head *pos;

	/* Walk the links, not the records: the list head lives in the device,
	 * whose alignment is not the records', so no record may be formed
	 * from it. */
	list_for_each(pos, &dev->devres_head) {
		dr = list_entry(pos, struct host_devres, entry);
		if (dr->release == release && (!match || match(dev, dr->data, match_data))) {
			list_del_init(&dr->entry);
			dr->release(dev, dr->data);
			kfree(dr);
			return 0;
		}
	}
	return -2;
}

} // namespace kovra
