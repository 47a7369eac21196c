/* Message storage shared by System V and POSIX message queues: the text
 * lives in a chain of pieces no larger than a page, so a long message
 * needs no large contiguous allocation. */
#include <kovra/msg.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <asm/page.h>

KOVRA_BEGIN_DECLS

#define DATALEN_MSG ((size_t)PAGE_SIZE - sizeof(struct msg_msg))
#define DATALEN_SEG ((size_t)PAGE_SIZE - sizeof(struct msg_msgseg))

static_assert(DATALEN_MSG == 4048 && DATALEN_SEG == 4088);

static struct msg_msg *alloc_msg(size_t len)
{
	struct msg_msg *msg;
	struct msg_msgseg **pseg;
	size_t alen;

	alen = min(len, DATALEN_MSG);
	msg = (struct msg_msg *)kmalloc(sizeof(*msg) + alen, GFP_KERNEL_ACCOUNT);
	if (!msg)
		return nullptr;
	msg->next = nullptr;
	msg->security = nullptr;

	len -= alen;
	pseg = &msg->next;
	while (len > 0) {
		struct msg_msgseg *seg;

		alen = min(len, DATALEN_SEG);
		seg = (struct msg_msgseg *)kmalloc(sizeof(*seg) + alen, GFP_KERNEL_ACCOUNT);
		if (!seg)
			goto out_err;
		*pseg = seg;
		seg->next = nullptr;
		pseg = &seg->next;
		len -= alen;
	}
	return msg;

out_err:
	free_msg(msg);
	return nullptr;
}

struct msg_msg *load_msg(const void __user *src, size_t len)
{
	struct msg_msg *msg;
	struct msg_msgseg *seg;
	int err = -EFAULT;
	size_t alen;

	msg = alloc_msg(len);
	if (!msg)
		return (struct msg_msg *)ERR_PTR(-ENOMEM);

	alen = min(len, DATALEN_MSG);
	if (copy_from_user(msg + 1, src, alen))
		goto out_err;
	for (seg = msg->next; seg; seg = seg->next) {
		len -= alen;
		src = (const char __user *)src + alen;
		alen = min(len, DATALEN_SEG);
		if (copy_from_user(seg + 1, src, alen))
			goto out_err;
	}
	err = security_msg_msg_alloc(msg);
	if (err)
		goto out_err;
	return msg;

out_err:
	free_msg(msg);
	return (struct msg_msg *)ERR_PTR(err);
}

struct msg_msg *copy_msg(struct msg_msg *src, struct msg_msg *dst)
{
	struct msg_msgseg *dst_pseg, *src_pseg;
	size_t len = src->m_ts;
	size_t alen;

	if (src->m_ts > dst->m_ts)
		return (struct msg_msg *)ERR_PTR(-EINVAL);

	alen = min(len, DATALEN_MSG);
	memcpy(dst + 1, src + 1, alen);
	for (dst_pseg = dst->next, src_pseg = src->next; src_pseg;
	     dst_pseg = dst_pseg->next, src_pseg = src_pseg->next) {
		len -= alen;
		alen = min(len, DATALEN_SEG);
		memcpy(dst_pseg + 1, src_pseg + 1, alen);
	}
	dst->m_type = src->m_type;
	dst->m_ts = src->m_ts;
	return dst;
}

int store_msg(void __user *dest, struct msg_msg *msg, size_t len)
{
	size_t alen;
	struct msg_msgseg *seg;

	alen = min(len, DATALEN_MSG);
	if (copy_to_user(dest, msg + 1, alen))
		return -1;
	for (seg = msg->next; seg; seg = seg->next) {
		len -= alen;
		dest = (char __user *)dest + alen;
		alen = min(len, DATALEN_SEG);
		if (copy_to_user(dest, seg + 1, alen))
			return -1;
	}
	return 0;
}

void free_msg(struct msg_msg *msg)
{
	struct msg_msgseg *seg;

	security_msg_msg_free(msg);
	seg = msg->next;
	kfree(msg);
	while (seg) {
		struct msg_msgseg *tmp = seg->next;

		kfree(seg);
		seg = tmp;
	}
}

KOVRA_END_DECLS
