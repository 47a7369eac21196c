/* Classic filter programs inside the kernel: the translated program a
 * socket filter or a system-call filter runs, and its builder. */
#ifndef KOVRA_FILTER_H
#define KOVRA_FILTER_H

#include <kovra/types.h>
#include <uapi/kovra/filter.h>

/* The instructions a program was built from, kept for read-back. */
struct sock_fprog_kern {
	u16 len;
	struct sock_filter *filter;
};

/* A runnable program: bpf_func runs it on ctx and returns its result. */
struct bpf_prog {
	u32 len;			/* instructions of the classic program */
	struct sock_fprog_kern *orig_prog;	/* null unless kept */
	unsigned int (*bpf_func)(const void *ctx, const struct bpf_prog *prog);
};

/* Checks (and may rewrite) a classic program before it is translated. */
typedef int (*bpf_aux_classic_check_t)(struct sock_filter *filter, unsigned int flen);

static inline unsigned int BPF_PROG_RUN(const struct bpf_prog *prog, const void *ctx)
{
	return prog->bpf_func(ctx, prog);
}

struct sock;
struct sk_buff;
struct sk_filter;

KOVRA_BEGIN_DECLS
/* Copies fprog's instructions from user space, runs trans on them,
 * translates them and, with save_orig, keeps the originals: 0 with *pfp
 * set, or -EINVAL, -EFAULT, -ENOMEM or trans's error. */
int bpf_prog_create_from_user(struct bpf_prog **pfp, struct sock_fprog *fprog,
			      bpf_aux_classic_check_t trans, bool save_orig);
/* Builds a program from the kernel's own classic instructions: 0 with
 * *pfp set, or -EINVAL or -ENOMEM. */
int bpf_prog_create(struct bpf_prog **pfp, struct sock_fprog_kern *fprog);
/* Frees a program made by the builder (with its kept instructions). */
void bpf_prog_destroy(struct bpf_prog *fp);
/* A socket's filter: charged to the socket's option memory while
 * attached; run on received buffers, which it may trim to no less than
 * cap bytes (0, or -EPERM / -ENOMEM when the buffer is refused). */
bool sk_filter_charge(struct sock *sk, struct sk_filter *fp);
void sk_filter_uncharge(struct sock *sk, struct sk_filter *fp);
int sk_filter_trim_cap(struct sock *sk, struct sk_buff *skb, unsigned int cap);
static inline int sk_filter(struct sock *sk, struct sk_buff *skb)
{
	return sk_filter_trim_cap(sk, skb, 1);
}
KOVRA_END_DECLS

#endif
