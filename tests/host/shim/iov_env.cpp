/* Host stand-ins for the I/O iterator tests: see iov_env.h. */
#include <iov_env.h>
#include <pools_pages.h>
#include <kovra/uio.h>
#include <kovra/fs.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/mm.h>
#include <kovra/gfp.h>
#include <kovra/slab.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/printk.h>
#include <kovra/errno.h>
#include <asm/uaccess.h>
#include <asm/checksum.h>
#include <asm/processor.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

iov_host_state iov_host;
static struct thread_struct host_thread;

void iov_host_reset()
{
	iov_host = iov_host_state{};
	host_log.clear();
	host_warn_count = 0;
	fake_pages_reset();
}

struct task_struct *get_current(void) { return (struct task_struct *)0x2000; }
struct thread_struct *task_thread(struct task_struct *tsk)
{
	host_thread.addr_limit.seg = iov_host.kernel_ds ? ~0UL : 0x7ffffffff000UL;
	return &host_thread;
}

void pagefault_disable(void) { iov_host.pagefault_depth++; }
void pagefault_enable(void) { iov_host.pagefault_depth--; }

/* Bytes of [p, p + n) before the fault line. */
static unsigned long user_room(const void *p, unsigned long n)
{
	unsigned long a = (unsigned long)p;

	if (a >= iov_host.fault_from)
		return 0;
	return a + n > iov_host.fault_from ? iov_host.fault_from - a : n;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok = user_room(to, n);

	::memcpy(to, from, ok);
	return n - ok;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long ok = user_room(from, n);

	::memcpy(to, from, ok);
	::memset((char *)to + ok, 0, n - ok);
	return n - ok;
}

unsigned long copy_user_generic(void *to, const void *from, unsigned len)
{
	unsigned long ok = user_room(from, len);

	::memcpy(to, from, ok);
	return len - ok;
}

unsigned long __copy_user_nocache(void *dst, const void __user *src, unsigned size, int zerorest)
{
	return copy_user_generic(dst, src, size);
}

unsigned long __clear_user(void __user *addr, unsigned long size)
{
	unsigned long ok = user_room(addr, size);

	::memset(addr, 0, ok);
	return size - ok;
}

int get_user_1(u8 *val, const void __user *ptr)
{
	iov_host.touched.push_back((unsigned long)ptr);
	if (!user_room(ptr, 1))
		return -EFAULT;
	*val = *(const u8 *)ptr;
	return 0;
}

/* The checksumming copies: the bytes' partial sum, or a fault for the
 * whole piece. */
__wsum csum_partial_copy_nocheck(const void *src, void *dst, int len, __wsum sum)
{
	::memcpy(dst, src, len);
	return csum_partial(dst, len, sum);
}

__wsum csum_partial_copy_from_user(const void __user *src, void *dst, int len, __wsum isum,
				   int *errp)
{
	*errp = 0;
	if (user_room(src, len) != (unsigned long)len) {
		*errp = -EFAULT;
		return isum;
	}
	return csum_partial_copy_nocheck(src, dst, len, isum);
}

__wsum csum_partial_copy_to_user(const void *src, void __user *dst, int len, __wsum isum,
				 int *errp)
{
	*errp = 0;
	if (user_room(dst, len) != (unsigned long)len) {
		*errp = -EFAULT;
		return isum;
	}
	return csum_partial_copy_nocheck(src, dst, len, isum);
}

int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages)
{
	iov_host.gup_start = start;
	iov_host.gup_nr = nr_pages;
	iov_host.gup_write = write;
	int n = iov_host.gup_limit >= 0 && iov_host.gup_limit < nr_pages ? iov_host.gup_limit : nr_pages;
	for (int k = 0; k < n; k++)
		pages[k] = alloc_page(GFP_KERNEL);
	return n;
}

ssize_t rw_copy_check_uvector(int type, const struct iovec __user *uvector,
			      unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_pointer, struct iovec **ret_pointer)
{
	struct iovec *iov = fast_pointer;
	size_t total = 0;

	*ret_pointer = fast_pointer;
	if (!nr_segs)
		return 0;
	if (nr_segs > UIO_MAXIOV)
		return -EINVAL;
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc(nr_segs * sizeof(*iov), GFP_KERNEL);
		*ret_pointer = iov;
	}
	if (copy_from_user(iov, uvector, nr_segs * sizeof(*iov)))
		return -EFAULT;
	for (unsigned long k = 0; k < nr_segs; k++) {
		if ((ssize_t)iov[k].iov_len < 0)
			return -EINVAL;
		if (iov[k].iov_len > MAX_RW_COUNT - total)
			iov[k].iov_len = MAX_RW_COUNT - total;
		total += iov[k].iov_len;
	}
	return total;
}

ssize_t compat_rw_copy_check_uvector(int type, const struct compat_iovec __user *uvector,
				     unsigned long nr_segs, unsigned long fast_segs,
				     struct iovec *fast_pointer, struct iovec **ret_pointer)
{
	*ret_pointer = fast_pointer;
	return -EINVAL;
}

void *vmalloc(unsigned long size) { return ::malloc(size); }
void kvfree(const void *addr) { ::free(const_cast<void *>(addr)); }


static void host_pipe_buf_release(struct pipe_inode_info *pipe, struct pipe_buffer *buf)
{
	iov_host.released++;
	put_page(buf->page);
}

const struct pipe_buf_operations default_pipe_buf_ops = { 1, nullptr, host_pipe_buf_release };
const struct pipe_buf_operations page_cache_pipe_buf_ops = { 0, nullptr, host_pipe_buf_release };

void __put_page(struct page *page)
{
	/* the stand-in allocator frees on the count's last drop */
	init_page_count(page);
	__free_pages(page, 0);
}

} // namespace kovra
